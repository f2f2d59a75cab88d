// The arithmetic errors of Morvik HDR.
//
// Floating-point traps stay off. The few places where a stage divides by a value that can be
// zero test the divisor first and raise one of these instead, before anything is written, so
// that every front end reports the same text and the stage's output is left as it was.
#pragma once

#include <stdexcept>

namespace morvik {

class EMathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};

[[noreturn]] inline void RaiseZeroDivide() { throw EZeroDivide(); }
[[noreturn]] inline void RaiseInvalidOp() { throw EInvalidOp(); }

// Returns numerator / divisor, raising "Floating point division by zero" for a zero divisor
// ("Invalid floating point operation" when the numerator is zero as well, as 0/0 is).
template <typename T>
inline T CheckedDivide(T numerator, T divisor) {
    if (divisor == T(0)) {
        if (numerator == T(0)) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    return numerator / divisor;
}

}  // namespace morvik
