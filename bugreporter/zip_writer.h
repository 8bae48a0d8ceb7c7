#pragma once
// Stored ZIP archives (no compression, sizes in a data descriptor, UTF-8 names, no ZIP64, no
// extra fields, no comments) and the splitter that packs a report's files into GitHub
// attachments of at most 24,500,000 bytes each.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::bugreport {

inline constexpr uint64_t kAttachmentLimit = 24500000;  // bytes per archive
inline constexpr uint64_t kChunkBytes = 23500000;       // bytes per entry; larger files are cut
inline constexpr uint64_t kEndRecordBytes = 22;
inline constexpr size_t kMaxZipEntries = 65535;  // without ZIP64
inline constexpr size_t kMaxZipName = 65535;

// What one entry adds to an archive: local header, data, data descriptor and central header.
constexpr uint64_t zip_entry_cost(uint64_t length, size_t name_length) {
    return length + 2 * (46 + static_cast<uint64_t>(name_length));
}

struct ZipCentralEntry {
    std::string name;  // UTF-8
    uint32_t size = 0;
    uint32_t offset = 0;  // of the local header
    uint32_t crc = 0;
};

struct ZipArchiveWriter {
    std::vector<char> buffer;  // the stream's buffer; outlives it
    std::ofstream out;
    std::vector<ZipCentralEntry> entries;
    uint64_t position = 0;  // bytes written so far
};

// Creates or truncates the archive file; null when it cannot be created.
ZipArchiveWriter* zip_writer_create(const std::filesystem::path& path);
// Releases the entry list, then the stream (an unfinished archive stays unfinished).
void zip_writer_delete(ZipArchiveWriter* writer);

struct ZipWriterDelete {
    void operator()(ZipArchiveWriter* writer) const { zip_writer_delete(writer); }
};
using ZipWriterPtr = std::unique_ptr<ZipArchiveWriter, ZipWriterDelete>;

// Appends one stored entry holding `length` bytes of `source` from `source_offset`. Throws
// std::runtime_error "Could not read report file for ZIP" when the source cannot supply them and
// std::length_error when the archive would break the format's limits (65535 entries or name
// bytes, 4 GiB).
void zip_add_stored_entry(ZipArchiveWriter& writer, const std::filesystem::path& source,
                          std::string_view entry_name, uint64_t source_offset, uint32_t length);

// Writes the central directory and the end record and closes the file. Throws
// "Could not finalize GitHub attachment" when the archive could not be written.
void zip_finish(ZipArchiveWriter& writer);

// One entry of the attachments: a whole file or one part of it, and the archive it goes to.
struct AttachmentChunk {
    size_t file = 0;  // index into the packed files
    std::string name;
    uint64_t offset = 0;
    uint32_t length = 0;
    size_t archive = 0;  // 0 for github-attachment-1.zip
};

struct AttachmentFile {
    std::string name;  // entry name
    uint64_t size = 0;
};

// Where every chunk of `files` goes; the files' order is kept and an archive is finished when the
// next chunk would take it over 24,500,000 bytes or past 65535 entries.
std::vector<AttachmentChunk> plan_github_attachments(const std::vector<AttachmentFile>& files);

// Packs `files` (below `report_folder`) in order into github-attachment-<n>.zip archives in
// `report_folder` and returns their paths. Entry names are the paths relative to the folder with
// "/" separators; a file over 23,500,000 bytes becomes entries "<name>.part-1", "<name>.part-2", ...
// An archive is finished when the next entry would take it over 24,500,000 bytes or past 65535
// entries. No files, no archive.
std::vector<std::filesystem::path> pack_github_attachments(
    const std::filesystem::path& report_folder, const std::vector<std::filesystem::path>& files);

}  // namespace qor::bugreport
