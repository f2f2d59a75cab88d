// The error of writing a picture.
#pragma once

#include <stdexcept>

namespace morvik {

// A target that cannot be created, opened or completely written, or a picture that the encoder
// cannot write; the message names the file or the encoder.
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure inside an encoder, named by the encoder alone: the caller that writes the file adds
// the file's name.
class EEncoderError : public EWriteError {
public:
    using EWriteError::EWriteError;
};

}  // namespace morvik
