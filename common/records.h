// Fixed-length record files: numbered from 1, no header, little-endian
// integers, blank-padded 8-bit text. Each record type states its layout
// once, as a field table (below) that encodes, decodes and is checked
// against the record length; RecordFile does the per-operation open,
// count, read and write.
#pragma once

#include <array>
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

// ---- Field tables ----
// Each record type lists its fields once, in offset order and with the
// reserved stretches between them, so the table covers the record byte by
// byte. Encoding, decoding and the length check all walk that one table.
enum class FieldKind : std::uint8_t {
  kInt16,   // little-endian, signed
  kInt32,   // little-endian, signed
  kText,    // blank-padded, read through TrimPadding
  kKept,    // bytes kept as read, never interpreted (written only when whole)
  kZeros,   // reserved, written as NUL
  kBlanks,  // reserved, written as blanks
};

template <typename R>
struct RecordField {
  FieldKind kind;
  std::size_t offset;
  std::size_t size;
  std::int16_t R::*int16 = nullptr;
  std::int32_t R::*int32 = nullptr;
  std::string R::*text = nullptr;
};

template <typename R>
constexpr RecordField<R> Int16Field(std::size_t offset, std::int16_t R::*m) {
  return {FieldKind::kInt16, offset, 2, m, nullptr, nullptr};
}
template <typename R>
constexpr RecordField<R> Int32Field(std::size_t offset, std::int32_t R::*m) {
  return {FieldKind::kInt32, offset, 4, nullptr, m, nullptr};
}
template <typename R>
constexpr RecordField<R> TextField(std::size_t offset, std::size_t size, std::string R::*m) {
  return {FieldKind::kText, offset, size, nullptr, nullptr, m};
}
template <typename R>
constexpr RecordField<R> KeptField(std::size_t offset, std::size_t size, std::string R::*m) {
  return {FieldKind::kKept, offset, size, nullptr, nullptr, m};
}
template <typename R>
constexpr RecordField<R> ZerosField(std::size_t offset, std::size_t size) {
  return {FieldKind::kZeros, offset, size};
}
template <typename R>
constexpr RecordField<R> BlanksField(std::size_t offset, std::size_t size) {
  return {FieldKind::kBlanks, offset, size};
}

// True when the fields follow each other from offset 0 without gap or
// overlap and end exactly at `length`, each with its member and the size
// of its kind. Checked at compile time for every record type.
template <typename R, std::size_t N>
constexpr bool FieldsCoverRecord(const std::array<RecordField<R>, N>& fields, std::size_t length) {
  std::size_t next = 0;
  for (const RecordField<R>& f : fields) {
    if (f.offset != next || f.size == 0) return false;
    switch (f.kind) {
      case FieldKind::kInt16:
        if (f.size != 2 || f.int16 == nullptr) return false;
        break;
      case FieldKind::kInt32:
        if (f.size != 4 || f.int32 == nullptr) return false;
        break;
      case FieldKind::kText:
      case FieldKind::kKept:
        if (f.text == nullptr) return false;
        break;
      default: break;
    }
    next += f.size;
  }
  return next == length;
}

// The width of the text field that holds `member` (0 when none does), so
// a check of a typed text reads the record's own layout.
template <typename R, std::size_t N>
constexpr std::size_t TextFieldWidth(const std::array<RecordField<R>, N>& fields, std::string R::*member) {
  for (const RecordField<R>& f : fields)
    if (f.kind == FieldKind::kText && f.text == member) return f.size;
  return 0;
}

template <typename R, std::size_t N>
std::string EncodeFields(const std::array<RecordField<R>, N>& fields, const R& r) {
  FieldBuffer b(R::kLength);
  for (const RecordField<R>& f : fields) {
    switch (f.kind) {
      case FieldKind::kInt16: b.SetInt16(f.offset, r.*f.int16); break;
      case FieldKind::kInt32: b.SetInt32(f.offset, r.*f.int32); break;
      case FieldKind::kText: b.SetText(f.offset, f.size, r.*f.text); break;
      case FieldKind::kKept:
        if ((r.*f.text).size() == f.size) b.SetRaw(f.offset, r.*f.text);
        break;
      case FieldKind::kZeros: break;  // the buffer starts as NUL
      case FieldKind::kBlanks: b.SetText(f.offset, f.size, ""); break;
    }
  }
  return b.bytes();
}

template <typename R, std::size_t N>
R DecodeFields(const std::array<RecordField<R>, N>& fields, const std::string& bytes) {
  FieldBuffer b(bytes);
  R r;
  for (const RecordField<R>& f : fields) {
    switch (f.kind) {
      case FieldKind::kInt16: r.*f.int16 = b.Int16(f.offset); break;
      case FieldKind::kInt32: r.*f.int32 = b.Int32(f.offset); break;
      case FieldKind::kText: r.*f.text = b.Text(f.offset, f.size); break;
      case FieldKind::kKept: r.*f.text = b.Raw(f.offset, f.size); break;
      default: break;
    }
  }
  return r;
}
// ---- end of field tables ----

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
  std::int64_t Offset(std::int32_t n) const {
    return static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(length_);
  }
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
std::optional<Record> MarkDeleted(RecordFile& index, RecordFile& records, std::int32_t position, MarkEntry markEntry) {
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
// found empty is deleted (where it can be written) and gives nothing too.
// A file that cannot be written is opened for reading.
std::optional<RecordFile> OpenForLookup(const std::string& path, std::size_t recordLength);

}  // namespace ravenpost
