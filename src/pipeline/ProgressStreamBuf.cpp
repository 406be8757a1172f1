/*
 * Sends text, whole or by the character, through Progress::Interrupt to the wrapped buffer.
 */
#include "pipeline/ProgressStreamBuf.h"

std::streamsize ProgressStreamBuf::xsputn(const char* text, std::streamsize count) {
    std::streamsize written = 0;
    progress.Interrupt([&] {
        written = out.sputn(text, count);
        out.pubsync();
    });
    return written;
}

ProgressStreamBuf::int_type ProgressStreamBuf::overflow(int_type c) {
    // An eof argument carries no character to write, and any value but eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

int ProgressStreamBuf::sync() {
    return out.pubsync();
}
