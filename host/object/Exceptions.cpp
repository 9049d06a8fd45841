/*
 * Implements message storage for the exception family; the reference from What is valid only while
 * the exception lives.
 */
#include "Exceptions.h"

namespace Orba::Exceptions {

IException::~IException() = default;

BaseException::BaseException(QString message)
    : message(std::move(message)) {}

BaseException::~BaseException() = default;
RuntimeError::~RuntimeError() = default;
ValueError::~ValueError() = default;

const QString& BaseException::What() const {
    return message;
}

} // namespace Orba::Exceptions
