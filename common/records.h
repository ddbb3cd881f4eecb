// Fixed-length record files: numbered from 1, no header, little-endian
// integers, blank-padded 8-bit text. Field access goes through FieldBuffer
// so that each record type's header states its offsets once; RecordFile
// does the per-operation open, count, read and write.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/fileio.h"

namespace ravenpost {

// One record's bytes with typed access at fixed offsets.
class FieldBuffer {
 public:
  explicit FieldBuffer(std::size_t size) : bytes_(size, '\0') {}
  explicit FieldBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

  std::int16_t Int16(std::size_t offset) const {
    return static_cast<std::int16_t>(Byte(offset) | (Byte(offset + 1) << 8));
  }
  std::int32_t Int32(std::size_t offset) const {
    std::uint32_t v = Byte(offset) | (Byte(offset + 1) << 8) | (Byte(offset + 2) << 16) |
                      (static_cast<std::uint32_t>(Byte(offset + 3)) << 24);
    return static_cast<std::int32_t>(v);
  }
  // Trimmed through TrimPadding, as every text field is read.
  std::string Text(std::size_t offset, std::size_t size) const {
    return TrimPadding(std::string_view(bytes_).substr(offset, size));
  }
  std::string Raw(std::size_t offset, std::size_t size) const { return bytes_.substr(offset, size); }

  void SetInt16(std::size_t offset, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    bytes_[offset] = static_cast<char>(u & 0xFF);
    bytes_[offset + 1] = static_cast<char>(u >> 8);
  }
  void SetInt32(std::size_t offset, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  }
  // Cut to the field's width or filled up with blanks.
  void SetText(std::size_t offset, std::size_t size, std::string_view text) {
    for (std::size_t i = 0; i < size; ++i) bytes_[offset + i] = i < text.size() ? text[i] : ' ';
  }
  void SetRaw(std::size_t offset, std::string_view raw) { std::memcpy(bytes_.data() + offset, raw.data(), raw.size()); }

  const std::string& bytes() const { return bytes_; }

 private:
  std::uint32_t Byte(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
  std::string bytes_;
};

// A record file opened for one operation.
class RecordFile {
 public:
  RecordFile(const std::string& path, std::size_t recordLength, File::Mode mode)
      : file_(path, mode), length_(recordLength), path_(path) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(file_.Length() / static_cast<std::int64_t>(length_)); }
  bool Empty() const { return file_.Length() == 0; }
  // Record n (1-based); short records read as padded with NUL.
  std::string Read(std::int32_t n) const {
    std::string raw = file_.ReadAt(Offset(n), length_);
    raw.resize(length_, '\0');
    return raw;
  }
  // Every whole record at once: one read instead of one per record, for
  // the scans of the look-ups.
  std::string ReadAllRecords() const {
    std::int64_t whole = static_cast<std::int64_t>(Count()) * static_cast<std::int64_t>(length_);
    std::string raw = file_.ReadAt(0, static_cast<std::size_t>(whole));
    raw.resize(raw.size() - raw.size() % length_);
    return raw;
  }
  void Write(std::int32_t n, std::string_view bytes) { file_.WriteAt(Offset(n), bytes.substr(0, length_)); }
  const std::string& path() const { return path_; }

 private:
  std::int64_t Offset(std::int32_t n) const { return static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(length_); }
  File file_;
  std::size_t length_;
  std::string path_;
};

// Stores a new record with its own index entry: the record becomes number
// count + 1, the entry the last one, both marked in use (-1) and naming it.
template <typename Entry, typename Record>
std::int32_t AppendWithIndexEntry(RecordFile& index, RecordFile& records, Entry& entry, Record& record) {
  const std::int32_t n = records.Count() + 1;
  entry.Active = -1;
  entry.OwnerRecord = n;
  entry.TargetRecord = n;
  index.Write(index.Count() + 1, entry.Encode());
  record.Active = -1;
  record.RecordNumber = n;
  records.Write(n, record.Encode());
  return n;
}

// Rewrites an index entry at `position` and the record it names.
template <typename Entry, typename Record>
void RewriteWithIndexEntry(RecordFile& index, RecordFile& records, std::int32_t position, const Entry& entry,
                           Record& record) {
  index.Write(position, entry.Encode());
  record.RecordNumber = entry.TargetRecord;
  records.Write(record.RecordNumber, record.Encode());
}

// Deletes the way every record file does: the index entry at `position`
// and the record it names get Active = 1, and every index entry owned by
// that record is marked deleted by `markEntry` (which sets its name to
// "Deleted"). Nothing is removed. The record as it was, or nothing when the
// position or its record does not exist.
template <typename Entry, typename Record, typename MarkEntry>
std::optional<Record> MarkDeleted(RecordFile& index, RecordFile& records, std::int32_t position,
                                  MarkEntry markEntry) {
  if (position <= 0 || position > index.Count()) return std::nullopt;
  Entry entry = Entry::Decode(index.Read(position));
  const std::int32_t r = entry.TargetRecord;
  entry.Active = 1;
  index.Write(position, entry.Encode());
  if (r <= 0 || r > records.Count()) return std::nullopt;
  Record record = Record::Decode(records.Read(r));
  Record deleted = record;
  deleted.Active = 1;
  records.Write(r, deleted.Encode());
  const std::int32_t count = index.Count();
  for (std::int32_t i = 1; i <= count; ++i) {
    Entry e = Entry::Decode(index.Read(i));
    if (e.OwnerRecord != r) continue;
    e.Active = 1;
    markEntry(e);
    index.Write(i, e.Encode());
  }
  return record;
}

// The path of a data file in InstallDir, found ignoring case.
std::string DataFilePath(std::string_view name);

// Opens a record file for a look-up: nothing when it is missing; a file
// found empty is deleted and gives nothing too.
std::optional<RecordFile> OpenForLookup(const std::string& path, std::size_t recordLength);

}  // namespace ravenpost
