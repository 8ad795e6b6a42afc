#include "effects/photo/U_CubeReader.h"
#include "platform/AtomicFile.h"
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

// Beyond the text of the largest cube allowed, with room for comments.
constexpr qint64 kMaxCubeFileBytes = 1LL << 30;

// Trims blanks and control characters at both ends, as every line of the format is read.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

// Parts separated by spaces and tabs, empty parts dropped; at most maxParts are kept.
int SplitParts(std::string_view s, std::string_view* parts, int maxParts) {
    int n = 0;
    size_t i = 0;
    while (i < s.size() && n < maxParts) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        parts[n++] = s.substr(i, j - i);
        i = j;
    }
    // Count the rest without keeping it: only "at least N parts" matters to the callers.
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        ++n;
    }
    return n;
}

// A finite decimal number with a point, optional sign and exponent; anything else (a decimal
// comma, "inf", "nan", a number beyond the float range) is not a number.
bool ParseNumber(std::string_view s, float& out) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
        if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    }
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
    out = float(neg ? -v : v);
    return true;
}

bool ParseInt(std::string_view s, int& out) {
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
}

float NumberOr(std::string_view s, float dflt) {
    float v;
    return ParseNumber(s, v) ? v : dflt;
}

bool IsDataStart(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Calls fn(line) for every line of the text; lines end at CR, LF or CR LF.
template <class Fn>
void ForEachLine(const char* data, size_t len, Fn&& fn) {
    size_t i = 0;
    while (i < len) {
        size_t j = i;
        while (j < len && data[j] != '\n' && data[j] != '\r') ++j;
        if (!fn(std::string_view(data + i, j - i))) return;
        if (j < len && data[j] == '\r' && j + 1 < len && data[j + 1] == '\n') ++j;
        i = j + 1;
    }
}

}  // namespace

bool TCubeParser::feedLine(std::string_view raw) {
    if (stopped_) return false;
    if (first_) {
        first_ = false;
        if (raw.size() >= 3 && std::memcmp(raw.data(), "\xEF\xBB\xBF", 3) == 0) raw.remove_prefix(3);
    }
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    size_t sp = line.find(' ');
    std::string key = UpperAscii(line.substr(0, sp == std::string_view::npos ? line.size() : sp));
    if (key == "TITLE") return true;
    if (key == "LUT_3D_SIZE") {
        int n = 0;
        if (!ParseInt(Trim(line.substr(std::min<size_t>(11, line.size()))), n)) n = 0;
        if (n < 2 || n > kMaxCubeSize) {
            t_.Size = 0;
            stopped_ = true;
            return false;
        }
        t_.Size = n;
        size_t need = size_t(n) * size_t(n) * size_t(n);
        if (t_.Lattice.size() > need) t_.Lattice.resize(need);
        // The shortest data line ("0 0 0" and a line break) is 6 bytes.
        if (sizeHint_ > 0) t_.Lattice.reserve(std::min(need, sizeHint_ / 6 + 1));
        return true;
    }
    if (key == "LUT_1D_SIZE") {
        t_.Size = 0;
        stopped_ = true;
        return false;
    }
    if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
        std::string_view parts[4];
        if (SplitParts(line, parts, 4) < 4) return true;
        const float d = key == "DOMAIN_MIN" ? 0.f : 1.f;
        TLUTRGBf& dst = key == "DOMAIN_MIN" ? t_.DomainMin : t_.DomainMax;
        dst = {NumberOr(parts[1], d), NumberOr(parts[2], d), NumberOr(parts[3], d)};
        return true;
    }
    if (t_.Size == 0 || !IsDataStart(line[0])) return true;
    std::string_view parts[3];
    if (SplitParts(line, parts, 3) < 3) return true;
    const size_t need = size_t(t_.Size) * size_t(t_.Size) * size_t(t_.Size);
    if (count_ < need) {
        t_.Lattice.push_back({NumberOr(parts[0], 0), NumberOr(parts[1], 0), NumberOr(parts[2], 0)});
        ++count_;
    }
    return true;
}

TCubeTable TCubeParser::finish() {
    const size_t need = size_t(t_.Size) * size_t(t_.Size) * size_t(t_.Size);
    if (stopped_ || t_.Size == 0 || count_ != need) {
        t_.Size = 0;
        t_.Lattice = {};
    }
    stopped_ = true;
    return std::move(t_);
}

TCubeTable ParseCube(const char* data, size_t len) {
    TCubeParser p(len);
    if (data) ForEachLine(data, len, [&](std::string_view l) { return p.feedLine(l); });
    return p.finish();
}

TCubeTable ParseCube(const QByteArray& data) { return ParseCube(data.constData(), size_t(data.size())); }

TCubeTable LoadCubeFromFile(const QString& path) {
    // Only a regular file: a FIFO would block opening, a device would never end.
    platform::ReadFileResult opened;
    const int fd = platform::OpenRegularFile(path, kMaxCubeFileBytes, &opened);
    QFile f;
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("Cannot open look-up table file: " + path.toStdString());
    }
    TCubeParser p(size_t(std::max<qint64>(0, f.size())));
    // A line longer than this cannot be meaningful; it is dropped instead of growing without end.
    constexpr size_t kMaxLine = 1 << 20;
    constexpr qint64 kBlock = 131072;
    std::string carry;
    bool dropping = false, more = true;
    std::vector<char> buf(kBlock);
    while (more) {
        qint64 got = f.read(buf.data(), kBlock);
        if (got < 0) throw std::runtime_error("Cannot read look-up table file: " + path.toStdString());
        if (got == 0) break;
        size_t i = 0, n = size_t(got);
        while (i < n && more) {
            size_t j = i;
            while (j < n && buf[j] != '\n' && buf[j] != '\r') ++j;
            if (!dropping) {
                if (carry.size() + (j - i) > kMaxLine) {
                    dropping = true;
                    carry.clear();
                } else {
                    carry.append(buf.data() + i, j - i);
                }
            }
            if (j == n) break;  // the line goes on in the next block
            if (!dropping) more = p.feedLine(carry);
            carry.clear();
            dropping = false;
            i = j + 1;  // a CR LF pair gives one empty line, which is skipped
        }
    }
    if (more && !dropping && !carry.empty()) p.feedLine(carry);
    return p.finish();
}
