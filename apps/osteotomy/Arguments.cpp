/*
 * Turns text from the command line into typed values, or throws an InputError that quotes the text
 * it refuses. ParseHandler and ParsePoint pass their coordinates to one shared helper, so both
 * apply the same rules for count, finiteness and range. The other parsers each convert a single
 * value with their own limits. Nothing is kept between calls, so their order does not matter.
 */
#include "Arguments.h"

#include "UsageError.h"

#include <QStringList>

#include <cmath>

namespace Kol::Tool {

namespace {

// People who write a decimal comma ("1,5") are told how the tool reads numbers.
const QString kDecimalPointHint = QStringLiteral("write decimals with a point, as in 1.5");

// "X,Y,Z" as three finite numbers; subject heads the messages ("handler \"A=1,2\"").
MMVector<double, 3> Coordinates(const QString& text, const QString& subject, const QString& expected) {
    // Empty parts are kept, so "1,,3" still counts as three coordinates and is refused below at y,
    // with a message that names the axis.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3) {
        // "A=1,5,2,5,3,5": decimal commas split the coordinates.
        const QString hint =
            parts.size() > 3 ? QStringLiteral(" (commas separate the coordinates; %1)").arg(kDecimalPointHint)
                             : QString();
        throw InputError(QStringLiteral("%1: %2 coordinates given; %3%4")
                             .arg(subject, QString::number(parts.size()), expected, hint));
    }
    MMVector<double, 3> position;
    for (int axis = 0; axis < 3; ++axis) {
        bool ok = false;
        position[static_cast<std::size_t>(axis)] = parts[axis].trimmed().toDouble(&ok);
        // The conversion accepts words such as "inf" and "nan", so a successful parse alone does
        // not prove the number is usable.
        if (!ok || !std::isfinite(position[static_cast<std::size_t>(axis)])) {
            throw InputError(QStringLiteral("%1: coordinate %2 (\"%3\") is not a finite number")
                                 .arg(subject, QString(QLatin1Char("xyz"[axis])), parts[axis]));
        }
        // A double can be finite and still too large for a float: 1e39 passes the check above but
        // would not survive narrowing to single precision.
        if (std::abs(position[static_cast<std::size_t>(axis)]) > Arguments::FloatMost) {
            throw InputError(QStringLiteral("%1: coordinate %2 (%3) is beyond %4")
                                 .arg(subject, QString(QLatin1Char("xyz"[axis])), parts[axis].trimmed(),
                                      Arguments::FloatRange()));
        }
    }
    return position;
}

} // namespace

QString Arguments::FloatRange() {
    return QStringLiteral("what the cut mesh's single-precision numbers hold (at most %1 in magnitude)")
        .arg(QString::number(FloatMost, 'g', 8)); // the float's own shortest form
}

std::pair<std::wstring, MMVector<double, 3>> Arguments::ParseHandler(const QString& text) {
    // Splitting at the last equals sign lets a name contain one: "A=B=1,2,3" gives the name "A=B".
    const int equals = text.lastIndexOf(QLatin1Char('='));
    const QString expected = QStringLiteral("expected NAME=X,Y,Z");
    if (equals < 0) {
        throw InputError(QStringLiteral("handler \"%1\": %2").arg(text, expected));
    }
    const QString name = text.left(equals);
    // Trimming serves only this test. The name is returned with its spaces, so "A =1,2,3" names
    // the handler "A " with a trailing space.
    if (name.trimmed().isEmpty()) {
        throw InputError(QStringLiteral("handler \"%1\": the name is empty; %2").arg(text, expected));
    }
    const MMVector<double, 3> position =
        Coordinates(text.mid(equals + 1), QStringLiteral("handler \"%1\"").arg(text), expected);
    return {name.toStdWString(), position};
}

MMVector<double, 3> Arguments::ParsePoint(const QString& text, const QString& what) {
    return Coordinates(text, QStringLiteral("%1 \"%2\"").arg(what, text), QStringLiteral("expected X,Y,Z"));
}

double Arguments::ParseNumber(const QString& text, const QString& what) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Tested before the general message below, so that "1,5" gets the hint about decimal points.
    if (!ok && text.contains(QLatin1Char(','))) {
        throw InputError(QStringLiteral("%1 \"%2\" is not a number; %3").arg(what, text, kDecimalPointHint));
    }
    if (!ok || !std::isfinite(value)) {
        throw InputError(QStringLiteral("%1 \"%2\" is not a finite number").arg(what, text));
    }
    return value;
}

QSize Arguments::ParseSize(const QString& text) {
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    bool okWidth = false, okHeight = false;
    // Text without exactly two parts, such as "800" or "1x2x3", leaves both flags false and so
    // ends in the same message as a part that is not a number.
    const int width = parts.size() == 2 ? parts[0].toInt(&okWidth) : 0;
    const int height = parts.size() == 2 ? parts[1].toInt(&okHeight) : 0;
    if (!okWidth || !okHeight) {
        throw InputError(QStringLiteral("size \"%1\": expected WxH, for example 800x600").arg(text));
    }
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        throw InputError(QStringLiteral("size \"%1\": width and height must be 16 to 8192 pixels").arg(text));
    }
    return {width, height};
}

int Arguments::ParseIndex(const QString& text) {
    bool ok = false;
    const int index = text.toInt(&ok);
    // A number too large for an int also clears ok, so it is refused here and does not wrap
    // around.
    if (!ok || index < 0) {
        throw InputError(QStringLiteral("--index \"%1\" is not a non-negative whole number").arg(text));
    }
    return index;
}

} // namespace Kol::Tool
