// Running libjpeg calls so that a decoder or encoder error becomes a return value.
//
// libjpeg reports a fatal error by calling the error manager's error_exit, which must not
// return. Throwing a C++ exception through libjpeg's C frames is undefined, so error_exit
// jumps back (longjmp) to the setjmp in JpegGuarded. Only frames without C++ objects that
// need destruction lie between the two: the guarded step must consist of libjpeg calls and
// plain data only. Objects with destructors live in the caller, outside the guarded step.
//
// A decoder's warnings mostly say that the data is corrupt or ends early: libjpeg fills in what
// is missing (grey rows, zeroed coefficients) and decodes past it. A picture made up that way is
// not the photograph, so such a warning ends the decoding like an error (`Damaged` then tells
// the two apart). Only the warnings listed in HarmlessDecoderWarning, which say nothing about the
// picture's data, are counted and otherwise ignored. An encoder's warnings are counted and
// ignored. Nothing is printed.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace morvik {

// The decoder warnings that leave the picture's data as the file holds it: an Adobe colour
// transform code or a JFIF revision that libjpeg does not know (it then assumes the usual
// YCbCr and JFIF 1), and a broken ICC profile segment (read only on request, never here).
// Every other warning is about data that is corrupt (bad Huffman or arithmetic codes, bytes
// before a marker, a restart marker out of turn, scan parameters or a progression that cannot
// be right) or missing (the data ends, or a segment stops, before the picture does), and any
// warning a later libjpeg adds counts as damage until it is known to be harmless.
inline bool HarmlessDecoderWarning(int code) {
    return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC;
}

struct TJpegErrorManager {
    jpeg_error_mgr Base;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf Jump;
    int Code = 0;                         // libjpeg message code of the fatal error
    char Message[JMSG_LENGTH_MAX] = {};   // its text
    bool Damaged = false;                 // the fatal error was a warning about damaged data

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
        if (level >= 0) return;  // trace messages are dropped
        ++info->err->num_warnings;
        if (info->is_decompressor && !HarmlessDecoderWarning(info->err->msg_code)) {
            reinterpret_cast<TJpegErrorManager*>(info->err)->Damaged = true;
            OnError(info);
        }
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
