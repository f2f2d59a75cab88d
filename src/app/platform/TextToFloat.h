// Text-to-float conversion of the window's number fields.
#pragma once

#include <stdexcept>

#include <QString>

namespace morvik::platform {

// A text that is not a number. The message quotes the text:
// "'abc' is not a valid floating point value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a number written with the current locale's decimal separator. The window's fields start
// with texts such as "2.0", so where the locale's separator is not "." a text with "." is
// accepted too. Blanks around the number are ignored; group separators are not accepted.
// Throws EConvertError for anything else.
double StrToFloat(const QString& text);

}  // namespace morvik::platform
