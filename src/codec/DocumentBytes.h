#pragma once

#include <string_view>

// The input a Document's values point into when the document does not own it as a string: a
// file mapped into memory (io/MappedFile.h). Shared by the documents decoded from it, and kept
// until the last of them is destroyed.
class DocumentBytes {
public:
    virtual ~DocumentBytes() = default;

    virtual std::string_view Bytes() const = 0;

    // Says that part (a view into Bytes()) will not be read again soon, so that its memory (the
    // pages it touches, others' bytes in them too) can go back to the system; reading any of it
    // later must still give the same bytes. Safe from several threads at once, also while others
    // read the same pages; never throws.
    virtual void Release(std::string_view part) const = 0;
};
