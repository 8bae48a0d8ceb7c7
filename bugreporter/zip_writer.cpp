// Stored ZIP writer and the attachment splitter. Little-endian fields written byte by byte, so
// the archive is the same on every host.

#include "zip_writer.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "crc32.h"

namespace qor::bugreport {
namespace {

constexpr uint16_t kVersion = 20;
// 0x0808 is bit 3 (0x0008) plus bit 11 (0x0800).
constexpr uint16_t kFlags = 0x0808;    // sizes in the data descriptor; UTF-8 name
// Day in bits 0 to 4, month in bits 5 to 8, years since 1980 above: 0x0021 is year 0, month 1, day
// 1. Being fixed, it keeps the time of the run out of the archive.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr size_t kCopyPiece = 32768;
constexpr size_t kStreamBuffer = 1 << 16;
// Without ZIP64, offsets and sizes are 32-bit fields.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

// Collects one ZIP record in memory through chained calls; write_to then sends it in a single
// write.
class Record {
public:
    Record& u16(uint16_t v) {
        bytes_.push_back(static_cast<char>(v & 0xFF));
        bytes_.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    Record& u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<char>((v >> shift) & 0xFF));
        return *this;
    }
    Record& sig(uint8_t a, uint8_t b) {
        bytes_.push_back('P');
        bytes_.push_back('K');
        bytes_.push_back(static_cast<char>(a));
        bytes_.push_back(static_cast<char>(b));
        return *this;
    }
    Record& text(std::string_view s) {
        bytes_.append(s);
        return *this;
    }
    void write_to(ZipArchiveWriter& w) const {
        w.out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        // `position` advances without a look at the stream. A failed write leaves the stream in
        // its error state, which zip_finish tests after closing.
        w.position += bytes_.size();
    }

private:
    std::string bytes_;
};

[[noreturn]] void limit_exceeded() {
    throw std::length_error("GitHub attachment exceeds the ZIP format's limits");
}

}  // namespace

ZipArchiveWriter* zip_writer_create(const std::filesystem::path& path) {
    auto writer = std::make_unique<ZipArchiveWriter>();
    // The buffer gets its final size before the stream is given its address, since a later resize
    // could move it.
    writer->buffer.resize(kStreamBuffer);
    writer->out.rdbuf()->pubsetbuf(writer->buffer.data(),
                                   static_cast<std::streamsize>(writer->buffer.size()));
    writer->out.open(path, std::ios::binary | std::ios::trunc);
    if (!writer->out.is_open()) return nullptr;
    // Ownership passes to the caller, who ends it with zip_writer_delete or a ZipWriterPtr.
    return writer.release();
}

void zip_writer_delete(ZipArchiveWriter* writer) {
    if (!writer) return;
    writer->entries.clear();
    writer->entries.shrink_to_fit();
    delete writer;
}

void zip_add_stored_entry(ZipArchiveWriter& w, const std::filesystem::path& source,
                          std::string_view entry_name, uint64_t source_offset, uint32_t length) {
    // Checked before writing anything, so no entry is ever half in the format.
    if (entry_name.size() > kMaxZipName || w.entries.size() >= kMaxZipEntries) limit_exceeded();
    // Taken before the local header is written, because the central directory must point at that
    // header.
    const uint64_t offset = w.position;
    // 30 bytes of fixed local header and 16 of data descriptor surround the name and the data. The
    // sum is 64-bit, so it does not wrap before the comparison.
    if (offset + 30 + entry_name.size() + length + 16 > kMaxOffset) limit_exceeded();

    const auto name_length = static_cast<uint16_t>(entry_name.size());
    // CRC and both sizes stay 0 here: the CRC is known only once the data has been copied, so the
    // descriptor behind the data carries all three.
    Record()
        .sig(3, 4)
        .u16(kVersion)
        .u16(kFlags)
        .u16(0)  // stored
        .u16(0)  // time
        .u16(kDosDate)
        .u32(0)
        .u32(0)
        .u32(0)
        .u16(name_length)
        .u16(0)
        .text(entry_name)
        .write_to(w);

    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read report file for ZIP");
    in.seekg(static_cast<std::streamoff>(source_offset), std::ios::beg);
    if (!in) throw std::runtime_error("Could not read report file for ZIP");
    // At least one byte, so an empty entry still gets a buffer; its loop does not run and its CRC
    // stays 0.
    std::vector<char> piece(std::min<size_t>(kCopyPiece, std::max<uint32_t>(length, 1)));
    uint32_t crc = 0;
    for (uint32_t left = length; left > 0;) {
        const size_t want = std::min<size_t>(left, piece.size());
        in.read(piece.data(), static_cast<std::streamsize>(want));
        // A source that has become shorter since it was measured throws here instead of giving an
        // entry with wrong sizes.
        if (static_cast<size_t>(in.gcount()) != want) {
            throw std::runtime_error("Could not read report file for ZIP");
        }
        crc = crc32_update(crc, piece.data(), want);
        w.out.write(piece.data(), static_cast<std::streamsize>(want));
        w.position += want;
        left -= static_cast<uint32_t>(want);
    }

    // Stored data is not compressed, so the compressed and the uncompressed size are the same
    // number.
    Record().sig(7, 8).u32(crc).u32(length).u32(length).write_to(w);
    w.entries.push_back({std::string(entry_name), length, static_cast<uint32_t>(offset), crc});
}

// Repeats each entry's CRC, size and offset in the central directory, then writes the end record
// that locates it. Call it once, after the last entry, since it closes the stream.
void zip_finish(ZipArchiveWriter& w) {
    const uint64_t directory_offset = w.position;
    for (const ZipCentralEntry& e : w.entries) {
        Record()
            .sig(1, 2)
            .u16(kVersion)  // made by
            .u16(kVersion)  // needed
            .u16(kFlags)
            .u16(0)
            .u16(0)
            .u16(kDosDate)
            .u32(e.crc)
            .u32(e.size)
            .u32(e.size)
            .u16(static_cast<uint16_t>(e.name.size()))
            .u16(0)  // extra
            .u16(0)  // comment
            .u16(0)  // disk
            .u16(0)  // internal attributes
            .u32(0)  // external attributes
            .u32(e.offset)
            .text(e.name)
            .write_to(w);
    }
    const uint64_t directory_size = w.position - directory_offset;
    // Tested after the directory is written, when `position` already includes it; only the end
    // record is still to come.
    if (w.position + kEndRecordBytes > kMaxOffset) limit_exceeded();
    // Fits in 16 bits because zip_add_stored_entry refuses an entry beyond 65535.
    const auto count = static_cast<uint16_t>(w.entries.size());
    Record()
        .sig(5, 6)
        .u16(0)
        .u16(0)
        .u16(count)
        .u16(count)
        .u32(static_cast<uint32_t>(directory_size))
        .u32(static_cast<uint32_t>(directory_offset))
        .u16(0)
        .write_to(w);
    // Closing flushes the buffer, so the test after it sees late write errors as well as those of
    // earlier entries.
    w.out.close();
    if (w.out.fail()) throw std::runtime_error("Could not finalize GitHub attachment");
}

namespace {

// The path below the report folder in UTF-8 with "/" separators. A file outside the folder would
// give a name that climbs out of wherever the archive is extracted, so it is refused.
std::string entry_name_for(const std::filesystem::path& report_folder,
                           const std::filesystem::path& file) {
    // Works on the text of the paths alone. With C:\r as folder, C:\r\logs\a.txt becomes
    // logs/a.txt, C:\x.txt starts with ".." and a path on another drive gives an empty result.
    const std::filesystem::path relative = file.lexically_relative(report_folder);
    if (relative.empty() || *relative.begin() == "..") {
        throw std::invalid_argument("Attachment outside the report folder");
    }
    const std::u8string utf8 = relative.u8string();
    std::string name(utf8.begin(), utf8.end());
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

// Pure planning without file access. A file of 50,000,000 bytes gives parts of 23,500,000,
// 23,500,000 and 3,000,000 bytes; no two neighbours fit under 24,500,000 together, so they go to
// archives 0, 1 and 2.
std::vector<AttachmentChunk> plan_github_attachments(const std::vector<AttachmentFile>& files) {
    std::vector<AttachmentChunk> plan;
    size_t archive = 0, entries = 0;
    uint64_t total = 0;
    bool open = false;
    for (size_t f = 0; f < files.size(); ++f) {
        const uint64_t size = files[f].size;
        // Rounds up, and gives an empty file one chunk of length 0 so that it still appears in the
        // archive.
        const uint64_t chunks = size == 0 ? 1 : (size + kChunkBytes - 1) / kChunkBytes;
        for (uint64_t k = 0; k < chunks; ++k) {
            AttachmentChunk c;
            c.file = f;
            c.offset = k * kChunkBytes;
            c.length = static_cast<uint32_t>(std::min(kChunkBytes, size - c.offset));
            // A file of exactly 23,500,000 bytes is one chunk and keeps its plain name.
            c.name = size > kChunkBytes ? files[f].name + ".part-" + std::to_string(k + 1)
                                        : files[f].name;
            const uint64_t cost = zip_entry_cost(c.length, c.name.size());
            // The chunk is not tested again against the new archive: even with a name of 65535
            // bytes it costs 23,631,162 bytes, which fits with the end record.
            if (!open || total + cost > kAttachmentLimit || entries >= kMaxZipEntries) {
                if (open) ++archive;
                open = true;
                // The end record is charged at the start, so `total` is the size of the finished
                // archive at every step.
                total = kEndRecordBytes;
                entries = 0;
            }
            c.archive = archive;
            total += cost;
            ++entries;
            plan.push_back(std::move(c));
        }
    }
    return plan;
}

std::vector<std::filesystem::path> pack_github_attachments(
    const std::filesystem::path& report_folder, const std::vector<std::filesystem::path>& files) {
    std::vector<AttachmentFile> sized;
    for (const std::filesystem::path& file : files) {
        // All names and sizes are settled before the first archive is created, so a file outside
        // the folder or without a size stops the work with nothing written.
        std::string name = entry_name_for(report_folder, file);
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(file, ec);
        if (ec) throw std::filesystem::filesystem_error("file_size", file, ec);
        sized.push_back({std::move(name), size});
    }
    std::vector<std::filesystem::path> archives;
    ZipWriterPtr writer;
    for (const AttachmentChunk& c : plan_github_attachments(sized)) {
        // Planned archive numbers rise by one without gaps, so this holds exactly at the first
        // chunk of each archive. The previous archive must be finished before its writer is
        // dropped, or it would lack its directory.
        if (c.archive == archives.size()) {
            if (writer) zip_finish(*writer);
            writer.reset();
            const std::filesystem::path path =
                report_folder /
                ("github-attachment-" + std::to_string(archives.size() + 1) + ".zip");
            writer.reset(zip_writer_create(path));
            if (!writer) throw std::runtime_error("Could not create the GitHub attachment");
            archives.push_back(path);
        }
        zip_add_stored_entry(*writer, files[c.file], c.name, c.offset, c.length);
    }
    // The loop finishes an archive only when the next one starts, so the last is finished here;
    // with no files there is no writer.
    if (writer) zip_finish(*writer);
    return archives;
}

}  // namespace qor::bugreport
