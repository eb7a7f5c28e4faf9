#include "solver/InputFile.h"

namespace df {

InputFile::InputFile(const FilePath& path) {
    if (path.Empty()) {
        return;
    }
    stream_.open(path.Native(), std::ios::binary);
    if (!stream_) {
        return;
    }
    stream_.seekg(0, std::ios::end);
    const std::streamoff end = stream_.tellg();
    stream_.seekg(0, std::ios::beg);
    if (!stream_ || end < 0) {
        return;
    }
    length_ = uint64_t(end);
    open_ = true;
    good_ = true;
}

void InputFile::Fail() {
    good_ = false;
    position_ = length_;
}

bool InputFile::Read(void* destination, uint64_t bytes) {
    if (!Has(bytes)) {
        Fail();
        return false;
    }
    if (bytes == 0) {
        return true;
    }
    stream_.seekg(std::streamoff(position_), std::ios::beg);
    stream_.read(static_cast<char*>(destination), std::streamsize(bytes));
    if (!stream_ || uint64_t(stream_.gcount()) != bytes) {
        // The file shrank under us: the same as a short file.
        stream_.clear();
        Fail();
        return false;
    }
    position_ += bytes;
    return true;
}

bool InputFile::Skip(uint64_t bytes) {
    if (!Has(bytes)) {
        Fail();
        return false;
    }
    position_ += bytes;
    return true;
}

}  // namespace df
