#pragma once
// A strict reader of Ogg pages and packets (one logical stream), over a file or bytes in memory,
// and a page writer that closes pages only where its caller asks. The reader's failures are the
// texts users see for a damaged file: "No Ogg capture pattern found", "A non zero stream
// structure version was passed", "CRC32 hash mismatch", "I/O error" (a failed read or a page cut
// off by the end of the file) and "Constraint violated" (a segment layout that breaks the
// format).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mondrel::audio::ogg {

inline constexpr std::uint8_t kContinued = 0x01;
inline constexpr std::uint8_t kBeginOfStream = 0x02;
inline constexpr std::uint8_t kEndOfStream = 0x04;

struct Page {
    std::uint8_t flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> lacing;
    std::vector<std::uint8_t> body;
};

// Where pages come from: a file read through a buffer, or bytes in memory.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to out.size() bytes; 0 means the end. The error is the read's failure.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// Opens a file for reading through an 8 KiB buffer; the error is the system's text.
Result<std::unique_ptr<Source>> open_file(const std::filesystem::path& path);
std::unique_ptr<Source> from_bytes(std::vector<std::uint8_t> bytes);

class PageReader {
public:
    explicit PageReader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
    // The next page, or nothing at the clean end of the input.
    Result<std::optional<Page>> next();

private:
    Result<bool> fill(std::span<std::uint8_t> out, bool at_page_start);
    std::unique_ptr<Source> source_;
};

class PacketReader {
public:
    explicit PacketReader(std::unique_ptr<Source> source) : pages_(std::move(source)) {}
    // The next packet of the first logical stream, or nothing at the end of the stream (the page
    // flagged end of stream, or the end of the input).
    Result<std::optional<std::vector<std::uint8_t>>> next();

private:
    PageReader pages_;
    std::optional<Page> page_;
    std::size_t segment_ = 0;   // next lacing value of page_
    std::size_t offset_ = 0;    // next body byte of page_
    std::optional<std::uint32_t> serial_;
    bool ended_ = false;
    bool partial_ = false;      // a packet continues on the next page
    std::vector<std::uint8_t> packet_;
};

// Writes one logical stream. Packets collect until `close_page` (or the page's 255 lacing values
// are used up); nothing is closed early for size.
class PageWriter {
public:
    explicit PageWriter(std::uint32_t serial);
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    void add_packet(std::span<const std::uint8_t> packet, std::int64_t granule, bool begin, bool end);
    // Closes the pages holding every packet added so far and hands out their bytes.
    std::vector<std::uint8_t> close_page();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::int64_t packet_no_ = 0;
};

// The serial number of a new stream: the nanoseconds part of the wall-clock time (1 before 1970).
std::uint32_t new_serial();

}  // namespace mondrel::audio::ogg
