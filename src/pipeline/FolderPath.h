#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// An absolute folder that paths are matched against, whole component by whole component. Three
// forms, told apart by how the text begins:
//  - "/..." a POSIX folder: '/' separates, names compare byte for byte;
//  - "C:\..." or "C:/..." a Windows drive folder, and "\\server\share\..." or "//server/share"
//    a Windows network folder: '\' and '/' both separate, names (the drive letter and the server
//    included) compare without regard to letter case, as Windows compares them.
// A path of one form is never inside a folder of another. Repeated and trailing separators do
// not count; "." and ".." are names like any other (nothing is resolved). A plain value, safe to
// read from several threads at once.
class FolderPath {
public:
    // The folder text names, or nothing for text of none of the forms (a relative path).
    static std::optional<FolderPath> Of(const std::string& text);

    // What of path lies below this folder: its remaining names joined by '/' ("" for the folder
    // itself), or nothing when path is not this folder nor inside it.
    std::optional<std::string> Below(const std::string& path) const;

    // The number of names below the root: 0 for "/" and "C:\", 2 for "\\server\share".
    std::size_t Depth() const;
    bool IsWindows() const { return form != Form::Posix; }

    // The same folder, letter case aside where it does not count.
    bool operator==(const FolderPath& other) const;

private:
    enum class Form { Posix, Drive, Network };
    struct Parsed {
        Form form;
        std::vector<std::string> names;  // as they are in the text
    };

    static std::optional<Parsed> Parse(const std::string& text);
    explicit FolderPath(Parsed parsed);

    Form form;
    std::vector<std::string> names;  // the drive ("c:") first for Form::Drive; folded on Windows
};
