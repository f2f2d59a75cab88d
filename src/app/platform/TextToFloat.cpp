/*
 * Reads a number in the default locale's notation first, then in the C locale's, and throws if
 * both fail.
 */
#include "platform/TextToFloat.h"

#include <QLocale>

namespace morvik::platform {
namespace {

bool ReadWith(QLocale locale, const QString& text, double& value) {
    // With a "," separator, "2.000" could otherwise pass as two thousand; rejected here, it is
    // read as 2 by the fallback.
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    value = locale.toDouble(text, &ok);
    return ok;
}

}  // namespace

double StrToFloat(const QString& text) {
    double value = 0;
    const QLocale locale;  // the default locale, which follows the system's unless set otherwise
    if (ReadWith(locale, text, value)) return value;
    if (locale.decimalPoint() != QLatin1String(".") && ReadWith(QLocale::c(), text, value)) return value;
    throw EConvertError("'" + text.toStdString() + "' is not a valid floating point value");
}

}  // namespace morvik::platform
