#pragma once

#include "KolHostExport.h"

#include <QString>

namespace Orba::Exceptions {

// The host's exception family. Each carries a (translated) message; copies carry a copy.
class KOLHOST_EXPORT IException {
public:
    virtual ~IException();
    virtual const QString& What() const = 0;
};

class KOLHOST_EXPORT BaseException : public IException {
public:
    explicit BaseException(QString message);
    ~BaseException() override;
    const QString& What() const override;

private:
    QString message;
};

class KOLHOST_EXPORT RuntimeError : public BaseException {
public:
    using BaseException::BaseException;
    ~RuntimeError() override;
};

// An invalid value was given.
class KOLHOST_EXPORT ValueError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
    ~ValueError() override;
};

} // namespace Orba::Exceptions
