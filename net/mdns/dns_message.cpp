#include "net/mdns/dns_message.h"

#include <cctype>

namespace net::mdns {
namespace {

constexpr int kMaxPointers = 32;
constexpr std::size_t kMaxNameLength = 255;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> d) : d_(d) {}
    bool u8(std::uint8_t* v) {
        if (pos_ + 1 > d_.size()) {
            return fail("message ends early");
        }
        *v = d_[pos_++];
        return true;
    }
    bool u16(std::uint16_t* v) {
        if (pos_ + 2 > d_.size()) {
            return fail("message ends early");
        }
        *v = static_cast<std::uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t* v) {
        std::uint16_t hi = 0;
        std::uint16_t lo = 0;
        if (!u16(&hi) || !u16(&lo)) {
            return false;
        }
        *v = (std::uint32_t(hi) << 16) | lo;
        return true;
    }
    // A name at the current position; pointers only go backwards.
    bool name(std::string* out) {
        out->clear();
        std::size_t at = pos_;
        bool jumped = false;
        int pointers = 0;
        for (;;) {
            if (at >= d_.size()) {
                return fail("name runs past the message");
            }
            const std::uint8_t len = d_[at];
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= d_.size()) {
                    return fail("name pointer cut off");
                }
                const std::size_t target = (std::size_t(len & 0x3F) << 8) | d_[at + 1];
                if (target >= at || ++pointers > kMaxPointers) {
                    return fail("name pointer does not point back");
                }
                if (!jumped) {
                    pos_ = at + 2;
                    jumped = true;
                }
                at = target;
                continue;
            }
            if ((len & 0xC0) != 0) {
                return fail("bad label length");
            }
            if (len == 0) {
                if (!jumped) {
                    pos_ = at + 1;
                }
                return true;
            }
            if (at + 1 + len > d_.size()) {
                return fail("label runs past the message");
            }
            if (!out->empty()) {
                out->push_back('.');
            }
            out->append(reinterpret_cast<const char*>(d_.data() + at + 1), len);
            if (out->size() > kMaxNameLength) {
                return fail("name too long");
            }
            at += 1 + len;
        }
    }
    std::size_t pos() const { return pos_; }
    void skip(std::size_t n) { pos_ += n; }
    std::size_t remaining() const { return d_.size() - pos_; }
    std::span<const std::uint8_t> data() const { return d_; }
    const std::string& error() const { return error_; }
    bool fail(const char* why) {
        error_ = why;
        return false;
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t pos_ = 0;
    std::string error_;
};

bool parse_record(Reader& r, Record* rec) {
    std::uint16_t cls = 0;
    std::uint16_t length = 0;
    if (!r.name(&rec->name) || !r.u16(&rec->type) || !r.u16(&cls) || !r.u32(&rec->ttl) || !r.u16(&length)) {
        return false;
    }
    rec->cacheFlush = (cls & 0x8000) != 0;
    if (length > r.remaining()) {
        return r.fail("record data runs past the message");
    }
    const std::size_t end = r.pos() + length;
    // Record data is read with a reader over the whole message (names inside
    // may point anywhere earlier) and must stay inside its own length.
    Reader inner(r.data().first(end));
    inner.skip(r.pos());
    bool ok = true;
    switch (rec->type) {
    case kTypePtr:
        ok = inner.name(&rec->target);
        break;
    case kTypeSrv: {
        std::uint16_t priority = 0;
        std::uint16_t weight = 0;
        ok = inner.u16(&priority) && inner.u16(&weight) && inner.u16(&rec->port) && inner.name(&rec->target);
        break;
    }
    case kTypeTxt:
        while (ok && inner.pos() < end) {
            std::uint8_t n = 0;
            ok = inner.u8(&n);
            if (ok && n > inner.remaining()) {
                ok = inner.fail("TXT string runs past its record");
            }
            if (ok) {
                rec->txt.emplace_back(reinterpret_cast<const char*>(inner.data().data() + inner.pos()), n);
                inner.skip(n);
            }
        }
        break;
    case kTypeA:
        if (length != 4) {
            return r.fail("A record of other than 4 bytes");
        }
        for (std::size_t i = 0; i < 4; ++i) {
            rec->ipv4[i] = r.data()[r.pos() + i];
        }
        break;
    default:
        break;
    }
    if (!ok) {
        return r.fail(inner.error().c_str());
    }
    r.skip(length);
    return true;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        const std::size_t len = std::min<std::size_t>(dot - start, 63);
        if (len > 0) {
            out.push_back(static_cast<std::uint8_t>(len));
            out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                       name.begin() + static_cast<std::ptrdiff_t>(start + len));
        }
        start = dot + 1;
    }
    out.push_back(0);
}

} // namespace

bool parse_message(std::span<const std::uint8_t> datagram, Message* out, std::string* error) {
    Reader r(datagram);
    std::uint16_t counts[4] = {};
    bool ok = r.u16(&out->id) && r.u16(&out->flags);
    for (std::uint16_t& c : counts) {
        ok = ok && r.u16(&c);
    }
    // Every question takes at least 5 bytes and every record 11: counts beyond
    // what the datagram can hold are refused before anything is allocated.
    if (ok && std::size_t(counts[0]) * 5 + (std::size_t(counts[1]) + counts[2] + counts[3]) * 11 > r.remaining()) {
        ok = r.fail("counts exceed the message");
    }
    for (std::uint16_t i = 0; ok && i < counts[0]; ++i) {
        Question q;
        std::uint16_t cls = 0;
        ok = r.name(&q.name) && r.u16(&q.type) && r.u16(&cls);
        q.unicastResponse = (cls & 0x8000) != 0;
        out->questions.push_back(std::move(q));
    }
    const std::size_t records = std::size_t(counts[1]) + counts[2] + counts[3];
    for (std::size_t i = 0; ok && i < records; ++i) {
        Record rec;
        ok = parse_record(r, &rec);
        out->records.push_back(std::move(rec));
    }
    if (!ok && error != nullptr) {
        *error = r.error();
    }
    return ok;
}

std::vector<std::uint8_t> encode_message(const Message& message) {
    std::vector<std::uint8_t> out;
    put16(out, message.id);
    put16(out, message.flags);
    put16(out, static_cast<std::uint16_t>(message.questions.size()));
    put16(out, static_cast<std::uint16_t>(message.records.size()));
    put16(out, 0);
    put16(out, 0);
    for (const Question& q : message.questions) {
        put_name(out, q.name);
        put16(out, q.type);
        put16(out, static_cast<std::uint16_t>(kClassIn | (q.unicastResponse ? 0x8000 : 0)));
    }
    for (const Record& rec : message.records) {
        put_name(out, rec.name);
        put16(out, rec.type);
        put16(out, static_cast<std::uint16_t>(kClassIn | (rec.cacheFlush ? 0x8000 : 0)));
        put16(out, static_cast<std::uint16_t>(rec.ttl >> 16));
        put16(out, static_cast<std::uint16_t>(rec.ttl));
        std::vector<std::uint8_t> data;
        switch (rec.type) {
        case kTypePtr:
            put_name(data, rec.target);
            break;
        case kTypeSrv:
            put16(data, 0);
            put16(data, 0);
            put16(data, rec.port);
            put_name(data, rec.target);
            break;
        case kTypeTxt:
            for (const std::string& s : rec.txt) {
                const std::size_t n = std::min<std::size_t>(s.size(), 255);
                data.push_back(static_cast<std::uint8_t>(n));
                data.insert(data.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
            }
            if (rec.txt.empty()) {
                data.push_back(0); // an empty TXT record holds one empty string
            }
            break;
        case kTypeA:
            data.assign(rec.ipv4.begin(), rec.ipv4.end());
            break;
        default:
            break;
        }
        put16(out, static_cast<std::uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace net::mdns
