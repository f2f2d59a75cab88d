// Running libjpeg calls so that a decoder or encoder error becomes a return value.
//
// libjpeg reports a fatal error by calling the error manager's error_exit, which must not
// return. Throwing a C++ exception through libjpeg's C frames is undefined, so error_exit
// jumps back (longjmp) to the setjmp in JpegGuarded. Only frames without C++ objects that
// need destruction lie between the two: the guarded step must consist of libjpeg calls and
// plain data only. Objects with destructors live in the caller, outside the guarded step.
//
// Warnings (corrupt or missing data that libjpeg fills in and decodes past) are counted and
// otherwise ignored, as libjpeg itself does; nothing is printed.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <string>

#include <jpeglib.h>

namespace morvik {

struct TJpegErrorManager {
    jpeg_error_mgr Base;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf Jump;
    int Code = 0;                         // libjpeg message code of the fatal error
    char Message[JMSG_LENGTH_MAX] = {};   // its text

    // Installs this manager; returns the pointer to store in the libjpeg object's `err`.
    jpeg_error_mgr* Install() {
        jpeg_std_error(&Base);
        Base.error_exit = &OnError;
        Base.emit_message = &OnMessage;
        Base.output_message = &OnOutput;
        return &Base;
    }

    std::string Text() const { return std::string(Message); }

private:
    static void OnError(j_common_ptr info) {
        auto* self = reinterpret_cast<TJpegErrorManager*>(info->err);
        self->Code = info->err->msg_code;
        (*info->err->format_message)(info, self->Message);
        std::longjmp(self->Jump, 1);
    }
    static void OnMessage(j_common_ptr info, int level) {
        if (level < 0) ++info->err->num_warnings;  // a warning; trace messages are dropped
    }
    static void OnOutput(j_common_ptr) {}
};

// Runs `step` (libjpeg calls on plain data only, see above). Returns false when libjpeg raised
// a fatal error inside it; the error's code and text are then in `errors`.
template <typename Step>
bool JpegGuarded(TJpegErrorManager& errors, Step&& step) {
    if (setjmp(errors.Jump) != 0) return false;
    step();
    return true;
}

}  // namespace morvik
