// A growable byte buffer with one read/write position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class TMemoryStream {
  public:
    std::size_t Size() const { return FData.size(); }
    std::size_t Position() const { return FPos; }
    void SetPosition(std::size_t pos) { FPos = pos > FData.size() ? FData.size() : pos; }
    void Clear() {
        FData.clear();
        FPos = 0;
    }
    const std::uint8_t* Data() const { return FData.data(); }
    std::uint8_t* Data() { return FData.data(); }
    bool AtEnd() const { return FPos >= FData.size(); }

    // Writes at the position, growing the buffer as needed.
    void Write(const void* src, std::size_t n) {
        if (n == 0) return;
        if (FPos + n > FData.size()) FData.resize(FPos + n);
        std::memcpy(FData.data() + FPos, src, n);
        FPos += n;
    }
    void WriteByte(std::uint8_t b) { Write(&b, 1); }
    // Reads up to n bytes from the position; returns how many were read.
    std::size_t Read(void* dst, std::size_t n) {
        const std::size_t left = FData.size() - FPos;
        if (n > left) n = left;
        if (n) std::memcpy(dst, FData.data() + FPos, n);
        FPos += n;
        return n;
    }
    // All bytes from offset 0 to the end.
    std::string Bytes() const { return std::string(FData.begin(), FData.end()); }
    void Reserve(std::size_t n) { FData.reserve(n); }
    std::size_t Capacity() const { return FData.capacity(); }

  private:
    std::vector<std::uint8_t> FData;
    std::size_t FPos = 0;
};
