// Reading the model file: mapping it, checking every size and offset that a
// lookup will trust, and the views of its models.
#include "engine/model_file.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sable::engine {

namespace {

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
    // Built at compile time, so the tables exist before any code runs and need no locking.
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        // One step per bit, low bit first: the mask is all ones when the bit shifted out is 1, so
        // the polynomial is XORed in without a branch. For b = 0x80 the first seven steps only
        // shift, leaving 1, and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        // Feeds one more zero byte through the CRC of the row before, so row k needs row k - 1 and
        // t[0] finished first.
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
    return t;
}();

#if defined(__GNUC__) || defined(__clang__)
// Lets the compiler check the arguments from the fourth on against the format, the third. The
// caller sets os_error itself, as this function only fills in kind and detail.
__attribute__((format(printf, 3, 4)))
#endif
void fail(LoadError& error, LoadError::Kind kind, const char* format, ...) noexcept {
    error.kind = kind;
    std::va_list args;
    va_start(args, format);
    // vsnprintf cuts a message that is too long and still ends it with a NUL, so a long text
    // cannot overrun detail.
    std::vsnprintf(error.detail, sizeof error.detail, format, args);
    va_end(args);
}

// Whether [offset, offset + size) lies inside [0, limit), without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t limit) noexcept {
    // The subtraction cannot wrap because the first test has shown offset <= limit. With limit 12,
    // offset 10 and size 5, 5 <= 2 fails; an empty range at offset 12 passes.
    return offset <= limit && size <= limit - offset;
}

// A NUL-padded ASCII name of at most n - 1 printable characters.
bool read_name(const uint8_t* p, size_t n, std::string_view& out) noexcept {
    size_t len = 0;
    while (len < n && p[len] != 0) {
        // A space (0x20) is refused too, as are control characters and bytes above ASCII.
        if (p[len] < 0x21 || p[len] > 0x7E) return false;
        ++len;
    }
    // An empty name is refused, and so is one that fills the field with no NUL: in 8 bytes, 7
    // characters are the most.
    if (len == 0 || len == n) return false;
    // After the first NUL only NULs may follow, so a name has exactly one spelling in the file.
    for (size_t i = len; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    // The view points into the file's own bytes, so it is valid only as long as they are.
    out = std::string_view(reinterpret_cast<const char*>(p), len);
    return true;
}

}  // namespace

// Inverts the CRC on the way in and again on the way out, so the result for one block can be
// passed as `crc` for the next and gives the same value as one call over both.
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc) noexcept {
    const auto& t = kCrcTables;
    uint32_t c = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n >= 8) {
        // The running CRC mixes into the first four bytes only. Of the eight, the first has seven
        // bytes after it and so uses t[7], while the last uses t[0]; the XOR of the eight lookups
        // equals eight single-byte steps.
        const uint32_t lo = c ^ le::u32(p);
        const uint32_t hi = le::u32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

bool ModelView::astral_letter(char32_t c) const noexcept {
    // Letters above U+FFFF are the sorted tail of the list.
    uint32_t lo = first_astral_, hi = letter_count_;
    // Binary search over the half-open range [lo, hi), which relies on ascending order. When
    // first_astral_ equals letter_count_ the range is empty and the answer is false.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const char32_t m = letter(mid);
        if (m == c) return true;
        if (m < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

ModelFile::~ModelFile() {
    // Only open() sets mapping_; a file made by view() or from_bytes() has nothing to unmap.
    if (!mapping_) return;
#if defined(_WIN32)
    UnmapViewOfFile(mapping_);
#else
    munmap(mapping_, mapping_size_);
#endif
}

const ModelView* ModelFile::find(std::string_view id) const noexcept {
    // A linear search that returns a pointer into models_, so the result must not outlive this
    // ModelFile. parse() also calls it, while the list is still growing, to catch duplicate ids.
    for (const ModelView& m : models_) {
        if (m.id() == id) return &m;
    }
    return nullptr;
}

std::unique_ptr<ModelFile> ModelFile::view(std::span<const uint8_t> bytes, LoadError& error) {
    std::unique_ptr<ModelFile> file(new ModelFile());
    // The bytes are neither copied nor owned: the caller must keep them alive and unchanged for as
    // long as the returned file is in use.
    file->bytes_ = bytes;
    if (!file->parse(error)) return nullptr;
    return file;
}

std::unique_ptr<ModelFile> ModelFile::from_bytes(std::span<const uint8_t> bytes, LoadError& error) {
    std::unique_ptr<ModelFile> file(new ModelFile());
    // The table's cache lines follow from the writer's offsets only where
    // the file starts on a line of its own, as a mapping does.
    const size_t size = bytes.size();
    // (Aligned operator new is newer than the oldest libstdc++ a wheel may
    // meet, see src/module/cxx_runtime.cpp: 63 bytes more, aligned by hand.)
    file->copy_storage_.reset(new uint8_t[size + 63]);
    const auto address = reinterpret_cast<uintptr_t>(file->copy_storage_.get());
    // Moves up to the next multiple of 64: an address ending in 0x10 gains 48 bytes. The outer
    // mask turns 64 into 0 for an address already aligned, so the shift never exceeds the 63 spare
    // bytes.
    uint8_t* const aligned = file->copy_storage_.get() + ((64 - (address & 63)) & 63);
    // An empty span may hold a null pointer, which memcpy does not accept even for zero bytes;
    // parse() then reports the file as truncated.
    if (size) std::memcpy(aligned, bytes.data(), size);
    file->bytes_ = {aligned, size};
    if (!file->parse(error)) return nullptr;
    return file;
}

std::unique_ptr<ModelFile> ModelFile::open(const char* path, LoadError& error) {
    std::unique_ptr<ModelFile> file(new ModelFile());
#if defined(_WIN32)
    // The first call only measures. Length -1 makes the count include the terminating NUL, so the
    // buffer below needs no extra element.
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (wide <= 0) {
        error.os_error = static_cast<int>(GetLastError());
        fail(error, LoadError::Kind::kOpen, "cannot open: the path is not UTF-8");
        return nullptr;
    }
    std::unique_ptr<wchar_t[]> wpath(new wchar_t[static_cast<size_t>(wide)]);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wpath.get(), wide);
    HANDLE handle = CreateFileW(wpath.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error.os_error = static_cast<int>(GetLastError());
        fail(error, LoadError::Kind::kOpen, "cannot open (Windows error %d)", error.os_error);
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        // Taken before CloseHandle, which may replace the last error.
        error.os_error = static_cast<int>(GetLastError());
        CloseHandle(handle);
        fail(error, LoadError::Kind::kOpen, "cannot read its size (Windows error %d)", error.os_error);
        return nullptr;
    }
    // Checked before mapping because Windows refuses to map an empty file; this way it is reported
    // as truncated and not as a system error.
    if (size.QuadPart < static_cast<LONGLONG>(kFileHeaderSize)) {
        CloseHandle(handle);
        fail(error, LoadError::Kind::kTruncated, "truncated: %lld bytes, shorter than the header",
             static_cast<long long>(size.QuadPart));
        return nullptr;
    }
    HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // The section keeps the file open, and further down the view keeps the section, so both
    // handles can be closed early and no later return has to do it.
    CloseHandle(handle);
    if (!section) {
        error.os_error = static_cast<int>(GetLastError());
        fail(error, LoadError::Kind::kOpen, "cannot map (Windows error %d)", error.os_error);
        return nullptr;
    }
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(section);
    if (!view) {
        error.os_error = static_cast<int>(GetLastError());
        fail(error, LoadError::Kind::kOpen, "cannot map (Windows error %d)", error.os_error);
        return nullptr;
    }
    // Set only once the mapping has succeeded, so the destructor has nothing to undo on the
    // earlier returns.
    file->mapping_ = view;
    file->mapping_size_ = static_cast<size_t>(size.QuadPart);
#else
    // Not blocking: a FIFO is refused at the seek below instead of waiting
    // for a writer. No fstat: its symbol is newer than the oldest glibc a
    // wheel serves (2.17); the seek gives the size, a read of one byte tells
    // a directory (EISDIR).
    int fd;
    // A signal can interrupt open() before it finishes; only that error is retried.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error.os_error = errno;
        fail(error, LoadError::Kind::kOpen, "cannot open: %s", std::strerror(error.os_error));
        return nullptr;
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    uint8_t first;
    // An empty file reads 0 bytes, which is no error here, and falls to the size check below. That
    // check must come before mmap, which rejects a length of 0.
    if (end < 0 || ::pread(fd, &first, 1, 0) < 0) {
        error.os_error = errno;
        ::close(fd);
        fail(error, LoadError::Kind::kOpen, "cannot read: %s", std::strerror(error.os_error));
        return nullptr;
    }
    if (end < static_cast<off_t>(kFileHeaderSize)) {
        ::close(fd);
        fail(error, LoadError::Kind::kTruncated, "truncated: %lld bytes, shorter than the header",
             static_cast<long long>(end));
        return nullptr;
    }
    const size_t size = static_cast<size_t>(end);
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // Saved before close(), which may change errno.
    const int map_errno = errno;
    ::close(fd);  // the mapping keeps the file
    if (view == MAP_FAILED) {
        error.os_error = map_errno;
        fail(error, LoadError::Kind::kOpen, "cannot map: %s", std::strerror(map_errno));
        return nullptr;
    }
    file->mapping_ = view;
    file->mapping_size_ = size;
#endif
    file->bytes_ = {static_cast<const uint8_t*>(file->mapping_), file->mapping_size_};
    // On failure the unique_ptr destroys the file, and its destructor releases the mapping.
    if (!file->parse(error)) return nullptr;
    return file;
}

// Checks run from the outside in: size before any header field is read, magic and version before
// the rest is interpreted, stated size before the checksum, so that a cut file is called truncated
// and not corrupt. Models are accepted one by one, and the first bad one fails the whole file.
bool ModelFile::parse(LoadError& error) {
    using Kind = LoadError::Kind;
    const uint8_t* const base = bytes_.data();
    const uint64_t size = bytes_.size();
    if (size < kFileHeaderSize) {
        fail(error, Kind::kTruncated, "truncated: %llu bytes, shorter than the header",
             static_cast<unsigned long long>(size));
        return false;
    }
    if (std::memcmp(base, kModelMagic, sizeof kModelMagic) != 0) {
        fail(error, Kind::kMagic, "not a model file (bad magic)");
        return false;
    }
    const uint32_t version = le::u32(base + 8);
    if (version != kModelFileVersion) {
        fail(error, Kind::kVersion, "version %u, this build reads version %u", version, kModelFileVersion);
        return false;
    }
    const uint64_t stated = le::u64(base + 16);
    if (stated != size) {
        // A file shorter than its header states counts as truncated; a longer one, with extra
        // bytes at the end, is a layout error.
        fail(error, stated > size ? Kind::kTruncated : Kind::kLayout,
             stated > size ? "truncated: %llu bytes of %llu" : "%llu bytes where the header says %llu",
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(stated));
        return false;
    }
    const uint32_t checksum = le::u32(base + 12);
    // The sum starts at byte 16, after the magic, the version and the stored checksum itself,
    // which could not cover its own value.
    const uint32_t actual = crc32(bytes_.subspan(16));
    if (checksum != actual) {
        fail(error, Kind::kChecksum, "checksum mismatch (stored %08x, computed %08x)", checksum, actual);
        return false;
    }

    const uint32_t count = le::u32(base + 24);
    const uint32_t table = le::u32(base + 28);
    const double step = le::f64(base + 32);
    if (!(std::isfinite(step) && step > 0.0)) {
        fail(error, Kind::kLayout, "weight step out of range");
        return false;
    }
    // The product is formed in 64 bits: at 16 bytes an entry, a count of 0x10000000 would wrap to
    // 0 in 32 bits and pass.
    if (table < kFileHeaderSize || !inside(table, uint64_t{count} * kSectionEntrySize, size)) {
        fail(error, Kind::kLayout, "section table out of range");
        return false;
    }
    // Turns a stored level into a weight: with a step of 0.5, level 3 weighs 1.5. The step belongs
    // to the file, so its models share one scale.
    for (uint32_t level = 0; level < kLevels; ++level) weights_[level] = static_cast<double>(level) * step;

    models_.reserve(count);  // count x 16 bytes fit in the file
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = base + table + size_t{i} * kSectionEntrySize;
        // Section offsets count from the start of the file, whereas the part offsets inside a
        // section count from the start of that section.
        const uint64_t offset = le::u64(entry), length = le::u64(entry + 8);
        if (length < kModelHeaderSize || !inside(offset, length, size)) {
            fail(error, Kind::kLayout, "model %u: section out of range", i);
            return false;
        }
        const uint8_t* s = base + offset;
        // The parts of the section, each checked to lie inside it.
        auto part = [&](uint32_t at, uint64_t bytes) -> const uint8_t* {
            // Null stands for a bad offset and is tested below. An offset within the model header
            // is refused, so no part can overlap the fields read here.
            return at >= kModelHeaderSize && inside(at, bytes, length) ? s + at : nullptr;
        };
        ModelView m;
        if (!read_name(s, 16, m.id_) || !read_name(s + 16, 8, m.language_) || !read_name(s + 24, 16, m.script_)) {
            fail(error, Kind::kLayout, "model %u: bad name", i);
            return false;
        }
        m.typical_ = le::f64(s + 40);
        m.spread_ = le::f64(s + 48);
        m.max_weight_ = le::f64(s + 56);
        m.letter_count_ = le::u32(s + 64);
        m.letters_ = part(le::u32(s + 68), uint64_t{m.letter_count_} * 4);
        m.first_astral_ = le::u32(s + 72);
        m.bitmap_ = part(le::u32(s + 76), kLetterBitmapSize);
        m.slot_bits_ = le::u32(s + 80);
        m.pair_count_ = le::u32(s + 88);
        m.max_displacement_ = le::u32(s + 92);
        // Shifting by 64 or more is undefined, so an excessive slot_bits_ is replaced by 0 for the
        // shift; table_fits then rejects the model.
        const uint64_t slots = uint64_t{1} << (m.slot_bits_ <= kMaxSlotBits ? m.slot_bits_ : 0);
        const bool table_fits = m.slot_bits_ <= kMaxSlotBits && m.max_displacement_ <= kMaxDisplacement &&
                                m.pair_count_ <= slots + m.max_displacement_;
        // The table holds max_displacement_ entries beyond the power of two: 10 slot bits and a
        // displacement of 20 make 1,044 entries, or 8,352 bytes.
        m.slots_ = table_fits ? part(le::u32(s + 84), (slots + m.max_displacement_) * 8) : nullptr;
        // Offset 0 means the model has no ASCII grid, which is allowed; a nonzero offset that does
        // not fit is an error.
        const uint32_t ascii = le::u32(s + 96);
        m.ascii_ = ascii ? part(ascii, kAsciiGridSize) : nullptr;
        m.weights_ = weights_;
        const char* what = nullptr;
        // first_astral_ may equal letter_count_, meaning no letters above U+FFFF; anything larger
        // would start astral_letter() past the end of the list.
        if (!m.letters_ || m.first_astral_ > m.letter_count_) {
            what = "letters";
        } else if (!m.bitmap_) {
            what = "letter bitmap";
        } else if (!m.slots_) {
            what = "pair table";
        } else if (ascii && !m.ascii_) {
            what = "ASCII grid";
        } else if (!std::isfinite(m.max_weight_)) {
            what = "max weight";
        }
        if (what) {
            fail(error, Kind::kLayout, "model %u (%.*s): %s out of range", i, static_cast<int>(m.id_.size()),
                 m.id_.data(), what);
            return false;
        }
        // Tested before the model is added, so it is compared with earlier ones only. find()
        // returns the first match, and a second model with the same id could never be reached.
        if (find(m.id_)) {
            fail(error, Kind::kLayout, "model %u: id %.*s given twice", i, static_cast<int>(m.id_.size()),
                 m.id_.data());
            return false;
        }
        models_.push_back(m);
    }
    return true;
}

}  // namespace sable::engine
