#include "masking/SecretMask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string.h>
#include <string_view>
#include <utility>

namespace {

constexpr int kValueLines = 20;     // the most lines an element's value runs to without its end tag
constexpr size_t kReach = 256;      // how far back a key, and how far ahead a value, is looked for
constexpr size_t kTagReach = 65536; // a longer start tag is read as text
constexpr size_t kLongestName = 64; // a longer word is no key
constexpr size_t kWait = static_cast<size_t>(-1); // a start tag goes on past the bytes there are

enum : unsigned char
{
    KeyChar = 1,   // letters, digits, "_", "." and "-"
    TokenChar = 2, // what a bearer token is made of
    Trigger = 4,   // where a secret may begin: the scan stops here
    Blank = 8,
    NameChar = 16, // what an XML name is made of
    WordChar = 32, // what a bare JSON value is made of
    Alnum = 64,    // a letter or a digit
};

constexpr std::array<unsigned char, 256> classes()
{
    std::array<unsigned char, 256> c{};
    for (int ch = 0; ch < 256; ++ch) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (alnum)
            c[ch] |= Alnum;
        if (alnum || ch == '_' || ch == '.' || ch == '-')
            c[ch] |= KeyChar | NameChar | WordChar;
        if (alnum || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '+' || ch == '/' || ch == '=')
            c[ch] |= TokenChar;
        if (ch == ':' || ch >= 0x80)
            c[ch] |= NameChar;
    }
    c['+'] |= WordChar;
    for (const unsigned char ch : {'=', ':', '<', '}', '-', 'B', 'b'})
        c[ch] |= Trigger;
    c[' '] |= Blank;
    c['\t'] |= Blank;
    return c;
}
constexpr std::array<unsigned char, 256> kClass = classes();

constexpr std::array<bool, 256> triggers()
{
    std::array<bool, 256> t{};
    for (size_t c = 0; c < 256; ++c)
        t[c] = (kClass[c] & Trigger) != 0;
    return t;
}
constexpr std::array<bool, 256> kTriggers = triggers();

// The kinds of unquoted value, each by the bytes that end it.
enum : unsigned char
{
    EndsLine = 1,  // after a key first on its line: the line's end
    EndsWord = 2,  // in a log line: also a blank, ",", ";" and "&"
    EndsQuery = 4, // in a URL's query: also a blank, "&", "#" and a quote
    EndsPair = 8,  // in a connection string: also ";"
    EndsJson = 16, // a bare JSON value: also a blank, ",", "}" and "]"
};

constexpr std::array<unsigned char, 256> valueEnds()
{
    std::array<unsigned char, 256> e{};
    for (const unsigned char ch : {'\r', '\n', '\0'})
        e[ch] = EndsLine | EndsWord | EndsQuery | EndsPair | EndsJson;
    for (const unsigned char ch : {' ', '\t'})
        e[ch] = EndsWord | EndsQuery | EndsJson;
    e[','] = EndsWord | EndsJson;
    e[';'] = EndsWord | EndsPair;
    e['&'] = EndsWord | EndsQuery;
    e['#'] = EndsQuery;
    e['"'] = EndsQuery;
    e['\''] = EndsQuery;
    e['}'] = EndsJson;
    e[']'] = EndsJson;
    return e;
}
constexpr std::array<unsigned char, 256> kEnds = valueEnds();

bool is(unsigned char c, unsigned char kind)
{
    return (kClass[c] & kind) != 0;
}

// A NUL ends a line too: logs padded with NULs after a crash are read as text.
bool isLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n' || c == 0;
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(unsigned char c)
{
    return is(c, NameChar) && !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// Appends bytes at once (an insert into Bytes goes byte by byte through its allocator).
void append(Bytes& out, const unsigned char* data, size_t size)
{
    const size_t at = out.size();
    out.resize(at + size);
    if (size > 0)
        std::memcpy(out.data() + at, data, size);
}

bool oneOf(unsigned char c, const char* set)
{
    return c != 0 && std::strchr(set, c) != nullptr;
}

bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the bytes at p, before reach, spell text (lower case), case ignored.
bool spells(const unsigned char* p, size_t at, size_t reach, std::string_view text)
{
    if (at + text.size() > reach)
        return false;
    for (size_t k = 0; k < text.size(); ++k)
        if (lower(p[at + k]) != static_cast<unsigned char>(text[k]))
            return false;
    return true;
}

bool named(const unsigned char* name, size_t length, std::string_view text)
{
    return text.size() == length && spells(name, 0, length, text);
}

// Whether a word whose last two letters are these may end like a name below.
bool endsLikeASecret(char last, char before)
{
    switch (last) {
    case 's': // the plurals: passwords, secrets, tokens, apikeys
        return before == 'd' || before == 't' || before == 'n' || before == 'y';
    case 'd':
        return before == 'r' || before == 'w';
    case 'e':
        return before == 's';
    case 't':
    case 'y':
        return before == 'e';
    case 'n':
        return before == 'e' || before == 'o';
    default:
        return false;
    }
}

// The pairs of last two letters that a key that matters may end with: those of the names below, of
// name and value, and of their plurals; each letter by its low five bits (case and a few other
// bytes alike: the words that share a pair are told apart later), as a set of 1,024.
constexpr unsigned lastTwo(unsigned char before, unsigned char last)
{
    return (before & 31u) << 5 | (last & 31u);
}

constexpr std::array<uint64_t, 16> keyEnds()
{
    std::array<uint64_t, 16> set{};
    for (const char* pair : {"rd", "wd", "se", "et", "ey", "en", "on", "me", "ue", "ds", "ts", "ns", "ys"}) {
        const unsigned n = lastTwo(pair[0], pair[1]);
        set[n >> 6] |= uint64_t{1} << (n & 63);
    }
    return set;
}
constexpr std::array<uint64_t, 16> kKeyEnds = keyEnds();

// A key's last four letters or digits as a number for the set below, case folded: each byte by its
// low five bits, the twenty bits folded into fourteen.
constexpr unsigned lastFour(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    const unsigned bits = (a & 31u) << 15 | (b & 31u) << 10 | (c & 31u) << 5 | (d & 31u);
    return (bits ^ bits >> 14) & 0x3FFFu;
}

// The last four letters of the keys that matter, in the order written: those of the names below,
// of name and value, their plurals, and "pwd" after any letter or digit. Other words may share a number with
// one of them; the whole word decides then.
constexpr std::array<uint64_t, 256> keyEndsOfFour()
{
    std::array<uint64_t, 256> set{};
    const auto add = [&set](const char* end) {
        const unsigned n = lastFour(end[0], end[1], end[2], end[3]);
        set[n >> 6] |= uint64_t{1} << (n & 63);
    };
    for (const char* end :
         {"word", "sswd", "rase", "cret", "oken", "ikey", "tkey", "ekey", "skey", "tion", "name",
          "alue", "nkey", "gkey", "rkey", "ords", "swds", "pwds", "rets", "kens", "keys"})
        add(end);
    for (const char* alnum = "abcdefghijklmnopqrstuvwxyz0123456789"; *alnum != 0; ++alnum) {
        const char end[] = {*alnum, 'p', 'w', 'd', 0};
        add(end);
    }
    return set;
}
constexpr std::array<uint64_t, 256> kKeyEndsOfFour = keyEndsOfFour();

// Whether the word before a separator at i may be a key that matters, by its last two letters,
// then by its last four: most words are passed over here, without a look at the whole word.
inline bool mayEndAKey(const unsigned char* p, size_t i)
{
    size_t j = i;
    while (j > 0 && i - j < kReach && is(p[j - 1], Blank))
        --j;
    if (j > 0 && (p[j - 1] == '"' || p[j - 1] == '\''))
        --j;
    if (j < 2 || !is(p[j - 1], Alnum) || !is(p[j - 2], Alnum))
        return true; // not plain letters: the whole word decides
    if (const unsigned two = lastTwo(p[j - 2], p[j - 1]); !((kKeyEnds[two >> 6] >> (two & 63)) & 1))
        return false;
    if (j < 4 || !is(p[j - 3], Alnum) || !is(p[j - 4], Alnum))
        return true; // "pwd", "key"
    const unsigned n = lastFour(p[j - 4], p[j - 3], p[j - 2], p[j - 1]);
    return (kKeyEndsOfFour[n >> 6] >> (n & 63)) & 1;
}

// Whether a key's name is that of a secret: its letters and digits, case ignored, end with one
// of these. The names are looked for by the last letter, the ones ending with it alone.
bool isSecretName(const unsigned char* name, size_t length)
{
    using namespace std::string_view_literals;
    static constexpr std::string_view kEndingD[] = {"password"sv, "passwd"sv, "pwd"sv};
    static constexpr std::string_view kEndingE[] = {"passphrase"sv};
    static constexpr std::string_view kEndingT[] = {"secret"sv};
    static constexpr std::string_view kEndingN[] = {"token"sv, "authorization"sv};
    static constexpr std::string_view kEndingY[] = {"apikey"sv,     "secretkey"sv,     "privatekey"sv,
                                                    "accesskey"sv,  "accountkey"sv,    "jwtkey"sv,
                                                    "signingkey"sv, "encryptionkey"sv, "masterkey"sv};
    char tail[16]; // the name's last letters and digits, backwards
    size_t n = 0;
    for (size_t k = length; k > 0 && n < sizeof tail; --k) {
        if (!isAlnum(name[k - 1]))
            continue;
        tail[n++] = static_cast<char>(lower(name[k - 1]));
        if (n == 2 && !endsLikeASecret(tail[0], tail[1]))
            return false; // most words fail here
    }
    size_t from = 0; // a plural is read as its singular
    if (n > 1 && tail[0] == 's')
        from = 1;
    std::span<const std::string_view> names;
    switch (n > from ? tail[from] : 0) {
    case 'd':
        names = kEndingD;
        break;
    case 'e':
        names = kEndingE;
        break;
    case 't':
        names = kEndingT;
        break;
    case 'n':
        names = kEndingN;
        break;
    case 'y':
        names = kEndingY;
        break;
    default:
        return false;
    }
    return std::any_of(names.begin(), names.end(), [&](std::string_view end) {
        if (end.size() > n - from)
            return false;
        for (size_t j = 0; j < end.size(); ++j)
            if (tail[from + j] != end[end.size() - 1 - j])
                return false;
        return true;
    });
}

// Whether the line break at j follows a backslash that carries the value on to the next line, as
// in a .properties file: an odd number of them (two are one escaped backslash).
bool continuesLine(const unsigned char* p, size_t j)
{
    if (!isLineEnd(p[j]) || p[j] == 0)
        return false;
    if (p[j] == '\n' && j >= 2 && p[j - 1] == '\r')
        --j;
    size_t backslashes = 0; // an even number are escaped backslashes
    while (j > backslashes && backslashes < kReach && p[j - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

// Whether only blanks and line breaks stand between k and the next "<" (up to end, or what a call
// may look ahead).
bool onlyBlanksToTag(const unsigned char* p, size_t k, size_t end)
{
    for (size_t j = k; j < end && j - k < kReach; ++j) {
        if (p[j] == '<')
            return true;
        if (!isSpace(p[j]))
            return false;
    }
    return true;
}

// Whether a whole value is true, false or null.
bool isLiteral(const unsigned char* value, size_t length)
{
    return named(value, length, "true") || named(value, length, "false") || named(value, length, "null");
}

// The XML entity at s (its "&" first): the byte it stands for, for the decisions (0x80 for any
// non-ASCII character), and its length; 1 when it is none.
size_t entity(const unsigned char* s, size_t size, unsigned char& c)
{
    const auto* semicolon =
        static_cast<const unsigned char*>(std::memchr(s, ';', std::min<size_t>(size, 12)));
    if (semicolon == nullptr)
        return 1;
    const auto length = static_cast<size_t>(semicolon - s) + 1;
    const std::string_view name(reinterpret_cast<const char*>(s + 1), length - 2);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"quot", '"'}, {"apos", '\''}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}};
    for (const auto& [text, ch] : kNamed)
        if (name == text) {
            c = static_cast<unsigned char>(ch);
            return length;
        }
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(std::min<size_t>(name.size(), hex ? 2 : 1));
    if (name.empty() || name[0] != '#' || digits.empty())
        return 1;
    unsigned long code = 0;
    for (const char d : digits) {
        const int v = d >= '0' && d <= '9'          ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        if (v < 0)
            return 1;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
    }
    c = code < 0x80 ? static_cast<unsigned char>(code) : 0x80;
    return length;
}

} // namespace

void SecretMask::feed(const unsigned char* data, size_t size, bool last, Bytes& out)
{
    append(m_buffer, data, size);
    const size_t end = m_buffer.size();
    m_text = Text{.p = m_buffer.data(), .end = end, .closed = last, .startsLine = m_offset == 0};
    // Every decision at a byte looks at most kReach bytes back and ahead (a start tag waits for its
    // end), so bytes closer than that to the end wait for the next call: how the file is cut into
    // calls changes nothing.
    const size_t limit = last ? end : (end > kReach ? end - kReach : 0);
    if (limit > m_next)
        m_next = process(m_next, limit, out);
    if (last) {
        closeValue(out);
        const int masked = m_masked;
        *this = SecretMask();
        m_masked = masked;
        return;
    }
    const size_t keep = m_next > kReach ? m_next - kReach : 0; // what a later key may look back on
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(keep));
    m_next -= keep;
    m_emitted -= keep;
    m_offset += keep;
}

// Reads m_text from i to limit; returns where it stopped: limit, past it, or at a start tag that
// needs more bytes.
size_t SecretMask::process(size_t i, size_t limit, Bytes& out)
{
    const unsigned char* const p = m_text.p;
    while (i < limit) {
        if (m_state != State::Scan) {
            i = drop(i, limit, out);
            continue;
        }
        i = skipTo(p, i, limit, kTriggers.data());
        if (i >= limit)
            break;
        if (passedOver(p, i)) {
            ++i;
            continue;
        }
        const size_t next = trigger(i, out);
        if (next == kWait)
            break;
        i = next;
    }
    if (m_state == State::Scan)
        pass(i, out);
    return i;
}

// The common cases where a trigger begins nothing, told at a glance: a word that cannot be a key
// that matters before "=" or ":" (not "://"), a "-" not followed by another, a "b" not followed
// by "e", a "}" when no name waits for its value, a "<" in an attribute's value.
inline bool SecretMask::passedOver(const unsigned char* p, size_t i) const
{
    const unsigned char next = i + 1 < m_text.end ? p[i + 1] : 0;
    switch (p[i]) {
    case ':':
        return next != '/' && !mayEndAKey(p, i); // "://" may lead to a URL's password
    case '=':
        return !mayEndAKey(p, i);
    case '-':
        return next != '-';
    case 'b':
    case 'B':
        return lower(next) != 'e';
    case '}':
        return !m_secretValueNext;
    default: // "<"
        return m_text.attribute;
    }
}

size_t SecretMask::trigger(size_t i, Bytes& out)
{
    switch (m_text.p[i]) {
    case '=':
    case ':':
        return afterSeparator(i, out);
    case '<':
        return startTag(i, out);
    case '}': // the object that named a secret ends
        m_secretValueNext = false;
        return i + 1;
    case '-':
        return privateKeyBlock(i, out);
    default: // "B" or "b"
        return bearer(i, out);
    }
}

// At "=" or ":": the value of a secret key, or a URL's password.
size_t SecretMask::afterSeparator(size_t i, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t reach = std::min(m_text.end, i + kReach);
    if (p[i] == ':' && spells(p, i + 1, reach, "//"))
        return urlPassword(i, reach, out);
    const size_t low = i > kReach ? i - kReach : 0;
    Key key;
    if (!keyBefore(i, low, key))
        return i + 1;
    const unsigned char* name = p + key.begin;
    const size_t length = key.end - key.begin;
    size_t v = i + 1; // after blanks
    while (v < reach && is(p[v], Blank))
        ++v;
    if (isSecretName(name, length) || (m_secretValueNext && named(name, length, "value"))) {
        m_secretValueNext = false;
        return value(i, key, v, reach, out);
    }
    if (named(name, length, "key") || named(name, length, "name"))
        namesSecretValue(v, reach);
    return i + 1;
}

// At the ":" of scheme://user:password@host.
size_t SecretMask::urlPassword(size_t i, size_t reach, Bytes& out)
{
    const unsigned char* p = m_text.p;
    size_t k = i + 3;
    size_t colon = 0;
    while (k < reach && p[k] != 0 && !oneOf(p[k], "/@?#<>\"' \t\r\n")) {
        if (p[k] == ':' && colon == 0)
            colon = k;
        ++k;
    }
    if (k < reach && p[k] == '@' && colon != 0 && k > colon + 1) {
        pass(colon + 1, out);
        mask(out);
        skip(k);
        return k;
    }
    return i + 3;
}

// The value at v of the secret key before the separator at i: where it ends depends on what it
// begins with and on where the key stands.
size_t SecretMask::value(size_t i, const Key& key, size_t v, size_t reach, Bytes& out)
{
    const unsigned char* p = m_text.p;
    if (key.quoted && p[i] == ':') // JSON: the value may be on a line of its own
        while (v < reach && isSpace(p[v]))
            ++v;
    if (v >= reach || isLineEnd(p[v]))
        return v; // empty
    const unsigned char c = p[v];
    if ((c == '|' || c == '>') && p[i] == ':')
        if (const size_t next = blockStart(i, key, v, reach, out); next != 0)
            return next;
    const unsigned char quote = c == '"' || c == '\'' ? c : 0;
    const size_t start = quote != 0 ? v + 1 : v;
    if (spells(p, start, reach, "-----begin "))
        return start; // a private key: masked as a block
    if (quote != 0) {
        if (!plainLiteral(start, reach, quote)) {
            pass(start, out);
            enter(State::Quoted);
            m_quote = quote;
        }
        return start;
    }
    if (plainLiteral(v, reach, 0))
        return v;
    const Context at = contextOf(key, i > kReach ? i - kReach : 0);
    if (at.ends == EndsWord && p[i] == '=' && v > i + 1)
        return v; // "password= user=bob" in a log line: the value is empty, the next word is not it
    if (c == '\\' && !at.lineStart && at.closer == '"' && v + 1 < reach && p[v + 1] == '"') {
        pass(v + 2, out); // Password=\"a;b\" in a quoted string
        enter(State::Quoted);
        m_quote = '"';
        m_escapedQuote = true;
        return v + 2;
    }
    if (key.quoted && p[i] == ':') { // JSON
        if (c == '{' || c == '[') {
            pass(v + 1, out);
            enter(State::Nested);
            m_depth = 1;
            return v + 1;
        }
        if (const size_t t = jsonScalarEnd(v, reach); t != 0) {
            pass(v, out);
            put("\"", out);
            mask(out);
            put("\"", out);
            skip(t);
            return t;
        }
    }
    if (c == '{' && p[i] == '=' && !at.lineStart) { // ODBC's Pwd={...}
        pass(v + 1, out);
        enter(State::Braced);
        return v + 1;
    }
    pass(v, out);
    enter(State::Bare);
    m_ends = at.ends;
    m_closer = at.closer;
    if (at.ends == EndsWord) // Basic, Bearer...: the scheme and its credentials are one value
        if (const size_t w = afterScheme(v, reach); w != v) {
            mask(out);
            skip(w);
            return w;
        }
    return v;
}

// The key that ends just before a separator at i: a word of letters, digits, "_", "." and "-",
// maybe in quotes, maybe followed by blanks; from low on.
bool SecretMask::keyBefore(size_t i, size_t low, Key& key) const
{
    const unsigned char* p = m_text.p;
    size_t j = i;
    while (j > low && is(p[j - 1], Blank))
        --j;
    unsigned char quote = 0;
    if (j > low && (p[j - 1] == '"' || p[j - 1] == '\''))
        quote = p[--j];
    const size_t keyEnd = j;
    while (j > low && is(p[j - 1], KeyChar) && keyEnd - j <= kLongestName)
        --j;
    if (j == keyEnd || keyEnd - j > kLongestName)
        return false;
    if (quote != 0 && !(j > low && p[j - 1] == quote))
        return false;
    key = {j, keyEnd, quote != 0};
    return true;
}

// Where a key stands: first on its line, in a connection string, in a URL's query or in a log
// line; and what ends the quoted string or element it is in.
SecretMask::Context SecretMask::contextOf(const Key& key, size_t low) const
{
    const unsigned char* p = m_text.p;
    const size_t k = key.quoted ? key.begin - 1 : key.begin;
    Context at;
    at.closer = closerBefore(k, low);
    if (firstOnLine(k, low)) {
        at.lineStart = true;
        at.ends = EndsLine;
        return at;
    }
    size_t j = k;
    while (j > low && is(p[j - 1], Blank))
        --j;
    const unsigned char before = j > low ? p[j - 1] : 0;
    at.ends = EndsWord;
    if (key.quoted)
        return at;
    if (before == ';' || before == '=' || (oneOf(before, "\"'>") && at.closer != 0) ||
        (m_text.attribute && j == 0)) {
        at.ends = EndsPair;
    } else if (before == '?' || before == '&') {
        at.ends = EndsQuery;
    }
    return at;
}

// Whether what is before k on its line is only indentation, "export " or a batch file's "set ",
// and a YAML "- ".
bool SecretMask::firstOnLine(size_t k, size_t low) const
{
    const unsigned char* p = m_text.p;
    size_t j = k;
    const auto blanks = [&] {
        const size_t from = j;
        while (j > low && is(p[j - 1], Blank))
            --j;
        return j < from;
    };
    bool apart = blanks();
    if (apart && j > low && p[j - 1] == '-') {
        --j;
        apart = blanks();
    }
    if (apart && j >= low + 6 && spells(p, j - 6, j, "export")) {
        j -= 6;
        blanks();
    } else if (apart && j >= low + 3 && spells(p, j - 3, j, "set")) { // a batch file's "set", "@set"
        j -= 3;
        if (j > low && p[j - 1] == '@')
            --j;
        blanks();
    }
    if (j > low)
        return isLineEnd(p[j - 1]);
    return j == 0 && m_text.startsLine;
}

// What ends the quoted string or element content that the key at k is in, found by looking back
// on its line for the quote or ">" that opens it: 0 when there is none.
unsigned char SecretMask::closerBefore(size_t k, size_t low) const
{
    const unsigned char* p = m_text.p;
    for (size_t j = k; j > low; --j) {
        const unsigned char c = p[j - 1];
        if (isLineEnd(c))
            return 0;
        if (c == '>')
            return '<';
        if (c != '"' && c != '\'')
            continue;
        const unsigned char before = j - 1 > low ? p[j - 2] : '\n';
        if (before == '\\') { // an escaped quote
            --j;
            continue;
        }
        // An opening quote follows a separator; any other closes a string the key is not in.
        return isLineEnd(before) || is(before, Blank) || oneOf(before, "=:([{,>") ? c : 0;
    }
    return 0;
}

// Whether the value at from is only true, false or null, up to its closing quote, or (unquoted)
// up to its end.
bool SecretMask::plainLiteral(size_t from, size_t reach, unsigned char closing) const
{
    const unsigned char* p = m_text.p;
    for (const std::string_view word : {"true", "false", "null"}) {
        if (!spells(p, from, reach, word))
            continue;
        size_t k = from + word.size();
        if (closing != 0)
            return k < reach && p[k] == closing;
        while (k < reach && is(p[k], Blank))
            ++k;
        if (k >= reach)
            return reach == m_text.end && m_text.closed;
        return isLineEnd(p[k]) || oneOf(p[k], ",;}]&\"'<#");
    }
    return false;
}

// The end of a bare JSON value at v (a number or a word, then "," "}" "]" or the line's end), or 0
// when the value at v is not one.
size_t SecretMask::jsonScalarEnd(size_t v, size_t reach) const
{
    const unsigned char* p = m_text.p;
    const bool textEnds = reach == m_text.end && m_text.closed;
    size_t t = v;
    while (t < reach && is(p[t], WordChar))
        ++t;
    if (t == v || (t == reach && !textEnds))
        return 0;
    size_t u = t;
    while (u < reach && is(p[u], Blank))
        ++u;
    if (u == reach)
        return textEnds ? t : 0;
    return isLineEnd(p[u]) || oneOf(p[u], ",}]") ? t : 0;
}

// After an authorization scheme at v and its blanks, where its credentials begin; v when there is
// no scheme.
size_t SecretMask::afterScheme(size_t v, size_t reach) const
{
    const unsigned char* p = m_text.p;
    for (const std::string_view scheme : {"basic", "bearer", "digest", "negotiate", "ntlm"}) {
        size_t w = v + scheme.size();
        if (!spells(p, v, reach, scheme) || w >= reach || !is(p[w], Blank))
            continue;
        while (w < reach && is(p[w], Blank))
            ++w;
        return w < reach && (kEnds[p[w]] & EndsWord) == 0 ? w : v;
    }
    return v;
}

// After key= or name=: whether the quoted text that follows names a secret, making the value that
// follows it one.
void SecretMask::namesSecretValue(size_t from, size_t reach)
{
    const unsigned char* p = m_text.p;
    if (from >= reach || (p[from] != '"' && p[from] != '\''))
        return;
    const void* close = std::memchr(p + from + 1, p[from], std::min(reach - from - 1, kLongestName + 1));
    if (close != nullptr)
        m_secretValueNext =
            isSecretName(p + from + 1, static_cast<const unsigned char*>(close) - p - from - 1);
}

// At "<": a start tag, read whole; "</" ends what a name named.
size_t SecretMask::startTag(size_t i, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t end = m_text.end;
    if (i + 1 >= end)
        return end;
    if (p[i + 1] == '/') {
        m_secretValueNext = false;
        return i + 2;
    }
    if (!isNameStart(p[i + 1]))
        return i + 1;
    size_t local = 0;
    size_t nameEnd = 0;
    const size_t close = readTag(i, std::min(end, i + kTagReach), local, nameEnd);
    if (close == kWait && !m_text.closed && end - i < kTagReach)
        return kWait;
    if (close == kWait || close == 0)
        return i + 1; // too long or malformed: read as text
    const bool selfClosing = p[close - 1] == '/';
    bool namesASecret = false;
    bool hasValue = false;
    for (const Attribute& a : m_attributes) {
        const unsigned char* name = p + a.name;
        const size_t length = a.nameEnd - a.name;
        if (named(name, length, "key") || named(name, length, "name"))
            namesASecret = namesASecret || namesSecret(a);
        hasValue = hasValue || named(name, length, "value");
    }
    for (const Attribute& a : m_attributes) {
        size_t name = a.name;
        for (size_t k = a.name; k < a.nameEnd; ++k)
            if (p[k] == ':')
                name = k + 1;
        const size_t length = a.nameEnd - name;
        if (spells(p, a.name, a.nameEnd, "xmlns"))
            continue;
        maskAttribute(a, isSecretName(p + name, length) || (namesASecret && named(p + name, length, "value")),
                      out);
    }
    pass(close + 1, out);
    const unsigned char* tagName = p + local;
    if (!selfClosing && (isSecretName(tagName, nameEnd - local) ||
                         (m_secretValueNext && named(tagName, nameEnd - local, "value")))) {
        m_secretValueNext = false;
        enter(State::Element);
        m_xmlLine = lineOpensWithTag(i);
    } else if (namesASecret && !hasValue && !selfClosing) {
        m_secretValueNext = true; // <setting name="ApiKey"><value>...</value>
    }
    return close + 1;
}

// Whether the line of the byte at k opens, after its indentation, with a tag (as far back as a
// call looks).
bool SecretMask::lineOpensWithTag(size_t k) const
{
    const unsigned char* p = m_text.p;
    const size_t low = k > kReach ? k - kReach : 0;
    size_t start = k;
    while (start > low && !isLineEnd(p[start - 1]))
        --start;
    while (start < k && is(p[start], Blank))
        ++start;
    return p[start] == '<';
}

// Reads the start tag at i, before reach, into m_attributes: where its name's local part begins
// and ends; returns where its ">" is, 0 when it is malformed, kWait when it goes on past reach.
size_t SecretMask::readTag(size_t i, size_t reach, size_t& local, size_t& nameEnd)
{
    const unsigned char* p = m_text.p;
    const auto spaces = [&](size_t& j) {
        while (j < reach && isSpace(p[j]))
            ++j;
        return j < reach;
    };
    size_t j = i + 1;
    local = j;
    while (j < reach && is(p[j], NameChar))
        if (p[j++] == ':')
            local = j;
    nameEnd = j;
    m_attributes.clear();
    for (;;) {
        const size_t before = j;
        if (!spaces(j))
            return kWait;
        if (p[j] == '>')
            return j;
        if (p[j] == '/') {
            if (j + 1 >= reach)
                return kWait;
            return p[j + 1] == '>' ? j + 1 : 0;
        }
        if (j == before || !is(p[j], NameChar))
            return 0;
        Attribute a;
        a.name = j;
        while (j < reach && is(p[j], NameChar))
            ++j;
        a.nameEnd = j;
        if (!spaces(j))
            return kWait;
        if (p[j++] != '=')
            return 0;
        if (!spaces(j))
            return kWait;
        const unsigned char quote = p[j];
        if (quote != '"' && quote != '\'')
            return 0;
        a.value = ++j;
        while (j < reach && p[j] != quote && p[j] != '<')
            ++j;
        if (j >= reach)
            return kWait;
        if (p[j] == '<')
            return 0;
        a.valueEnd = j++;
        m_attributes.push_back(a);
    }
}

// Whether a key= or name= attribute's value, its entities decoded, names a secret.
bool SecretMask::namesSecret(const Attribute& a)
{
    const unsigned char* raw = m_text.p + a.value;
    const size_t size = a.valueEnd - a.value;
    if (std::memchr(raw, '&', size) == nullptr)
        return size <= kLongestName && isSecretName(raw, size);
    decode(raw, size);
    return m_decoded.size() <= kLongestName && isSecretName(m_decoded.data(), m_decoded.size());
}

// Masks an attribute's whole value, or what its text holds that is secret, read with its entities
// decoded.
void SecretMask::maskAttribute(const Attribute& a, bool whole, Bytes& out)
{
    const unsigned char* raw = m_text.p + a.value;
    const size_t size = a.valueEnd - a.value;
    if (size == 0)
        return;
    const bool entities = std::memchr(raw, '&', size) != nullptr;
    if (entities)
        decode(raw, size);
    const Text text{.p = entities ? m_decoded.data() : raw,
                    .end = entities ? m_decoded.size() : size,
                    .closed = true,
                    .attribute = true,
                    .base = a.value,
                    .rawAt = entities ? m_rawAt.data() : nullptr};
    if (whole) {
        if (!isLiteral(text.p, text.end)) {
            pass(a.value, out);
            mask(out);
            skip(a.valueEnd);
        }
        return;
    }
    const Text stream = m_text;
    const bool valueNext = m_secretValueNext;
    m_text = text;
    process(0, text.end, out);
    closeValue(out);
    m_text = stream;
    m_secretValueNext = valueNext;
}

// Decodes an attribute's value into m_decoded, and where each of its bytes came from into m_rawAt.
void SecretMask::decode(const unsigned char* raw, size_t size)
{
    m_decoded.clear();
    m_rawAt.clear();
    for (size_t k = 0; k < size;) {
        m_rawAt.push_back(k);
        unsigned char c = raw[k];
        k += c == '&' ? entity(raw + k, size - k, c) : 1;
        m_decoded.push_back(c);
    }
    m_rawAt.push_back(size);
}

// At "-": a PEM private-key block. Its first and last lines stay; its body becomes the mask.
size_t SecretMask::privateKeyBlock(size_t i, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t reach = std::min(m_text.end, i + kReach);
    if (!spells(p, i, reach, "-----begin "))
        return i + 1;
    const size_t label = i + 11;
    const void* close = memmem(p + label, std::min(reach - label, kLongestName + 5), "-----", 5);
    if (close == nullptr)
        return i + 1;
    const auto header = static_cast<size_t>(static_cast<const unsigned char*>(close) - p) + 5;
    if (memmem(p + label, header - 5 - label, "PRIVATE KEY", 11) == nullptr)
        return header;
    // The first line's break, a real one or the escaped one of a quoted string, goes after the mask.
    size_t b = header;
    while (b < reach && b - header < 4) {
        if (p[b] == '\r' || p[b] == '\n')
            ++b;
        else if (p[b] == '\\' && b + 1 < reach && (p[b + 1] == 'n' || p[b + 1] == 'r'))
            b += 2;
        else
            break;
    }
    m_lineBreak = QByteArray(reinterpret_cast<const char*>(p + header), static_cast<qsizetype>(b - header));
    pass(b, out);
    mask(out);
    put(m_lineBreak.constData(), out);
    m_state = State::Until;
    m_until = "-----END";
    return b;
}

// At "B" or "b": the token after the word "Bearer".
size_t SecretMask::bearer(size_t i, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t reach = std::min(m_text.end, i + kReach);
    if ((i > 0 && is(p[i - 1], KeyChar)) || !spells(p, i, reach, "bearer"))
        return i + 1;
    size_t j = i + 6;
    if (j >= reach || !is(p[j], Blank))
        return j;
    while (j < reach && is(p[j], Blank))
        ++j;
    if (j >= reach || !is(p[j], TokenChar))
        return j;
    pass(j, out);
    enter(State::Token);
    return j;
}

// In a value being masked: drops its bytes up to where it ends (or limit), and hands on the blanks
// before it; the mask goes out at its first byte.
size_t SecretMask::drop(size_t i, size_t limit, Bytes& out)
{
    if (m_state == State::Until)
        return dropUntil(i, limit);
    if (m_state == State::Nested)
        return nested(i, limit, out);
    if (m_state == State::Block)
        return block(i, limit, out);
    const unsigned char* p = m_text.p;
    const size_t end = m_text.end;
    size_t j = i;
    for (; j < limit; ++j) {
        const unsigned char c = p[j];
        const unsigned char next = j + 1 < end ? p[j + 1] : 0;
        bool ends = false;
        bool leading = false; // before the value: handed on
        bool pair = false;    // this byte and the next are the value's: an escape, a doubled quote
        switch (m_state) {
        case State::Quoted:
            if (m_escapedQuote) {
                ends = (c == '\\' && next == m_quote) || isLineEnd(c);
                pair = c == '\\' && !isLineEnd(next);
            } else {
                ends = (c == m_quote && next != m_quote) || isLineEnd(c);
                pair = (c == '\\' && !isLineEnd(next)) || c == m_quote;
            }
            break;
        case State::Bare:
            ends = ((kEnds[c] & m_ends) != 0 || (c == m_closer && c != 0)) &&
                   !(m_ends == EndsLine && continuesLine(p, j));
            pair = c == '\\' && m_closer == '"' && next == '"' && !m_text.attribute;
            break;
        case State::Braced:
            ends = (c == '}' && next != '}') || isLineEnd(c);
            pair = c == '}';
            break;
        case State::Element:
            if (!m_started && spells(p, j, end, "<![cdata[")) { // masked up to the section's end
                pass(j + 9, out);
                mask(out);
                m_state = State::Until;
                m_until = "]]>";
                return j + 9;
            }
            // In XML (a line that opens with a tag) a value of several lines runs to the "<"
            // after it; its last line break and the indentation before the end tag stay, and a
            // tag that never comes ends it after a few lines. Elsewhere (a tag in a log line) the
            // value ends with its line.
            ends = c == '<' || (m_started && isLineEnd(c) &&
                                (!m_xmlLine || onlyBlanksToTag(p, j, end) ||
                                 ((c == '\n' || next != '\n') && ++m_lines > kValueLines)));
            leading = is(c, Blank) || isLineEnd(c);
            break;
        default: // Token
            ends = !is(c, TokenChar);
            break;
        }
        if (ends) {
            skip(j);
            enter(State::Scan);
            return j;
        }
        if (!m_started) {
            if (leading) {
                pass(j + 1, out);
                continue;
            }
            pass(j, out);
            mask(out);
        }
        if (pair)
            ++j;
    }
    skip(j);
    return j;
}

// In a private-key block or CDATA section: up to the first m_until that begins before limit; one
// that begins later is for the next call.
size_t SecretMask::dropUntil(size_t i, size_t limit)
{
    const unsigned char* p = m_text.p;
    const void* hit = memmem(p + i, m_text.end - i, m_until, std::strlen(m_until));
    const size_t j =
        hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - p) : m_text.end;
    const size_t to = std::min(j, limit);
    skip(to);
    if (j < limit)
        enter(State::Scan); // the end mark goes out as it is
    return to;
}

// In a JSON object or array after a secret key, up to its end: keys, structure, true, false and
// null are handed on, every string's content is masked, and every other value becomes the string
// "********". A byte JSON cannot have there ends it: the rest is read as text.
// At a YAML block scalar's indicator ("password: |", "key: >-") after a key first on its line: the
// indicator's line is handed on and the block's lines follow; 0 when it is no such indicator.
size_t SecretMask::blockStart(size_t i, const Key& key, size_t v, size_t reach, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t low = i > kReach ? i - kReach : 0;
    const size_t keyStart = key.quoted ? key.begin - 1 : key.begin;
    if (!firstOnLine(keyStart, low))
        return 0;
    size_t e = v + 1;
    while (e < reach && (oneOf(p[e], "+-0123456789") || is(p[e], Blank)))
        ++e;
    if (e < reach && p[e] == '#' && is(p[e - 1], Blank)) // a comment after the indicator
        while (e < reach && !isLineEnd(p[e]))
            ++e;
    if (e >= reach || !isLineEnd(p[e]))
        return 0;
    size_t lineStart = keyStart;
    while (lineStart > low && !isLineEnd(p[lineStart - 1]))
        --lineStart;
    pass(e, out);
    enter(State::Block);
    m_blockIndent = keyStart - lineStart;
    m_indent = 0;
    return e;
}

// In a block scalar: each line indented more than its key is masked, its indentation and line
// break kept; an empty line belongs to the block; the first line indented no more ends it.
size_t SecretMask::block(size_t i, size_t limit, Bytes& out)
{
    const unsigned char* p = m_text.p;
    size_t j = i;
    while (j < limit) {
        if (!m_inValue) { // in a line's indentation
            const unsigned char c = p[j];
            if (is(c, Blank) || isLineEnd(c)) {
                m_indent = isLineEnd(c) ? 0 : m_indent + 1;
                pass(++j, out);
                continue;
            }
            if (m_indent <= m_blockIndent) {
                enter(State::Scan);
                return j;
            }
            mask(out); // each line's
            m_inValue = true;
        }
        while (j < limit && !isLineEnd(p[j]))
            ++j;
        skip(j);
        if (j < limit)
            m_inValue = false;
    }
    return j;
}

size_t SecretMask::nested(size_t i, size_t limit, Bytes& out)
{
    const unsigned char* p = m_text.p;
    const size_t end = m_text.end;
    size_t j = i;
    while (j < limit) {
        const unsigned char c = p[j];
        if (m_inValue) {
            if (m_wrap && (kEnds[c] & EndsJson) != 0) {
                skip(j);
                put("\"", out);
                m_inValue = m_wrap = false;
            } else if (!m_wrap && (c == '"' || isLineEnd(c))) {
                skip(j);
                m_inValue = false;
                j += c == '"' ? 1 : 0; // the closing quote is handed on
            } else {
                j += !m_wrap && c == '\\' && j + 1 < end ? 2 : 1;
            }
            continue;
        }
        const size_t reach = std::min(end, j + kReach);
        if (c == '{' || c == '[') {
            ++m_depth;
            ++j;
        } else if (c == '}' || c == ']') {
            ++j;
            if (--m_depth == 0) {
                pass(j, out);
                enter(State::Scan);
                return j;
            }
        } else if (isSpace(c) || c == ',' || c == ':') {
            ++j;
        } else if (c == '"') {
            if (const size_t key = jsonKeyEnd(j); key != 0) {
                j = key;
            } else if (j + 1 < end && p[j + 1] == '"') {
                j += 2; // an empty string stays
            } else {
                pass(++j, out);
                mask(out);
                m_inValue = true;
            }
        } else if (const size_t word = jsonScalarEnd(j, reach); word != 0 && isLiteral(p + j, word - j)) {
            j = word;
        } else if (is(c, WordChar)) {
            pass(j, out);
            put("\"", out);
            mask(out);
            m_inValue = m_wrap = true;
            ++j;
        } else {
            pass(j, out);
            enter(State::Scan);
            return j;
        }
    }
    if (m_inValue)
        skip(j);
    else
        pass(j, out);
    return j;
}

// Where the string at j ends, when it is a key (followed by ":"); 0 when it is not.
size_t SecretMask::jsonKeyEnd(size_t j) const
{
    const unsigned char* p = m_text.p;
    const size_t reach = std::min(m_text.end, j + kReach);
    size_t k = j + 1;
    while (k < reach && p[k] != '"' && !isLineEnd(p[k]))
        k += p[k] == '\\' ? 2 : 1;
    if (k >= reach || p[k] != '"')
        return 0;
    size_t u = k + 1;
    while (u < reach && isSpace(p[u]))
        ++u;
    return u < reach && p[u] == ':' ? k + 1 : 0;
}

// At the text's end: a value still open ends there.
void SecretMask::closeValue(Bytes& out)
{
    if (m_state == State::Nested && m_inValue && m_wrap)
        put("\"", out);
    enter(State::Scan);
}

// Where byte k of the text is in the buffer.
size_t SecretMask::raw(size_t k) const
{
    return m_text.base + (m_text.rawAt != nullptr ? m_text.rawAt[k] : k);
}

// Hands on the bytes up to byte k of the text.
void SecretMask::pass(size_t to, Bytes& out)
{
    const size_t r = raw(to);
    if (r > m_emitted) {
        append(out, m_buffer.data() + m_emitted, r - m_emitted);
        m_emitted = r;
    }
}

// Drops the bytes up to byte k of the text.
void SecretMask::skip(size_t to)
{
    m_emitted = std::max(m_emitted, raw(to));
}

void SecretMask::put(const char* text, Bytes& out)
{
    append(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

void SecretMask::mask(Bytes& out)
{
    put(kMask, out);
    m_started = true;
    ++m_masked;
}

void SecretMask::enter(State state)
{
    m_state = state;
    m_started = false;
    m_escapedQuote = false;
    m_depth = 0;
    m_lines = 0;
    m_inValue = false;
    m_wrap = false;
}
