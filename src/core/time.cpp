#include "core/time.hpp"

#include <cstdio>
#include <ctime>

namespace mondrel::timefmt {

using namespace std::chrono;

// Howard Hinnant's civil calendar algorithms.
Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t unix_seconds(SystemPoint t) { return duration_cast<seconds>(floor<seconds>(t).time_since_epoch()).count(); }

namespace {
struct Parts { Civil c; int hh, mm, ss; int64_t nanos; };
Parts split(SystemPoint t) {
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
    int64_t rem = ns - secs * 1'000'000'000;
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    return {civil_from_days(days), static_cast<int>(sod / 3600), static_cast<int>(sod % 3600 / 60),
            static_cast<int>(sod % 60), rem};
}
}  // namespace

std::string rfc3339(SystemPoint t, Frac frac, bool z) {
    Parts p = split(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(p.c.y), p.c.m, p.c.d,
                  p.hh, p.mm, p.ss);
    std::string out = buf;
    int digits = 0;
    switch (frac) {
        case Frac::None: digits = 0; break;
        case Frac::Millis: digits = 3; break;
        case Frac::Micros: digits = 6; break;
        case Frac::Nanos: digits = 9; break;
        case Frac::Auto:
            if (p.nanos == 0) digits = 0;
            else if (p.nanos % 1'000'000 == 0) digits = 3;
            else if (p.nanos % 1'000 == 0) digits = 6;
            else digits = 9;
            break;
    }
    if (digits) {
        char f[24];  // room for any 64-bit value, though nanos is below 10^9
        std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(p.nanos));
        out += '.';
        out.append(f, static_cast<size_t>(digits));
    }
    out += z ? "Z" : "+00:00";
    return out;
}

std::string compact_utc(SystemPoint t) {
    Parts p = split(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u_%02d-%02d-%02d", static_cast<long long>(p.c.y), p.c.m, p.c.d,
                  p.hh, p.mm, p.ss);
    return buf;
}

std::optional<UnixTime> parse_rfc3339_unix(std::string_view s) {
    auto num = [&](size_t pos, size_t len, int& out) {
        if (pos + len > s.size()) return false;
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
    size_t i = 19;
    int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        int64_t scale = 100'000'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    int64_t offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t secs = days * 86400 + h * 3600 + mi * 60 + std::min(se, 59) - offset;
    return UnixTime{secs, nanos};
}

std::optional<SystemPoint> parse_rfc3339(std::string_view s) {
    auto t = parse_rfc3339_unix(s);
    if (!t) return std::nullopt;
    return SystemPoint(duration_cast<SystemPoint::duration>(seconds(t->secs) + nanoseconds(t->nanos)));
}

std::optional<std::string> rfc3339_local(UnixTime t) {
    std::time_t tt = static_cast<std::time_t>(t.secs);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (t.nanos > 0) {
        std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(t.nanos % 1'000'000'000));
        std::string frac = buf;
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.' + frac;
    }
    long off = tm.tm_gmtoff;
    if (off == 0) return out + "Z";
    long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(a / 3600 % 100),
                  static_cast<int>(a % 3600 / 60));
    return out + buf;
}

std::optional<std::string> rfc3339_local(SystemPoint t) {
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
    return rfc3339_local(UnixTime{secs, ns - secs * 1'000'000'000});
}

}  // namespace mondrel::timefmt
