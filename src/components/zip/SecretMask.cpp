#include "components/zip/SecretMask.h"

#include <QSet>

#include <array>
#include <cstring>
#include <string.h>
#include <string_view>

namespace {

constexpr size_t kReach = 256;      // how far back a key, and how far ahead a value, is looked for
constexpr size_t kLongestName = 64; // a longer word is no key
constexpr size_t kBinaryProbe = 8192;

enum : unsigned char
{
    KeyChar = 1,   // letters, digits, "_", "." and "-"
    TokenChar = 2, // what a bearer token is made of
    Trigger = 4,   // where a secret may begin: the scan stops here
    Blank = 8,
};

constexpr std::array<unsigned char, 256> classes()
{
    std::array<unsigned char, 256> c{};
    for (int ch = 0; ch < 256; ++ch) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (alnum || ch == '_' || ch == '.' || ch == '-')
            c[ch] |= KeyChar;
        if (alnum || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '+' || ch == '/' || ch == '=')
            c[ch] |= TokenChar;
    }
    for (const unsigned char ch : {'=', ':', '<', '>', '/', '}', '-', 'B', 'b'})
        c[ch] |= Trigger;
    c[' '] |= Blank;
    c['\t'] |= Blank;
    return c;
}
constexpr std::array<unsigned char, 256> kClass = classes();

bool is(unsigned char c, unsigned char kind)
{
    return (kClass[c] & kind) != 0;
}

bool isLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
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

// The pairs of last two letters (lower case) that a key that matters may end with: those of the
// names below, and of name and value.
constexpr std::array<bool, 65536> keyEnds()
{
    std::array<bool, 65536> ends{};
    for (const char* pair : {"rd", "wd", "se", "et", "ey", "en", "on", "me", "ue"})
        for (const int before : {int(pair[0]), pair[0] - 32})
            for (const int last : {int(pair[1]), pair[1] - 32})
                ends[static_cast<size_t>(last << 8 | before)] = true;
    return ends;
}
constexpr std::array<bool, 65536> kKeyEnds = keyEnds();

// Whether the word before a separator at i may be a key that matters, by its last two letters:
// most words are passed over here, without a look at the whole word.
inline bool mayEndAKey(const unsigned char* p, size_t i)
{
    size_t j = i;
    while (j > 0 && i - j < kReach && is(p[j - 1], Blank))
        --j;
    if (j > 0 && (p[j - 1] == '"' || p[j - 1] == '\''))
        --j;
    if (j < 2 || !isAlnum(p[j - 1]) || !isAlnum(p[j - 2]))
        return true; // not plain letters: the whole word decides
    return kKeyEnds[static_cast<size_t>(p[j - 1] << 8 | p[j - 2])];
}

// Whether a key's name is that of a secret: its letters and digits, case ignored, end with one
// of these.
bool isSecretName(const unsigned char* name, size_t length)
{
    using namespace std::string_view_literals;
    static constexpr std::string_view kEnds[] = {
        "password"sv, "passwd"sv,    "pwd"sv,        "passphrase"sv, "secret"sv,     "token"sv,
        "apikey"sv,   "secretkey"sv, "privatekey"sv, "accesskey"sv,  "accountkey"sv, "authorization"sv};
    char tail[16]; // the name's last letters and digits, backwards
    size_t n = 0;
    for (size_t k = length; k > 0 && n < sizeof tail; --k) {
        if (!isAlnum(name[k - 1]))
            continue;
        tail[n++] = static_cast<char>(lower(name[k - 1]));
        if (n == 2 && !endsLikeASecret(tail[0], tail[1]))
            return false; // most words fail here
    }
    for (const std::string_view end : kEnds) {
        bool match = end.size() <= n;
        for (size_t j = 0; match && j < end.size(); ++j)
            match = tail[j] == end[end.size() - 1 - j];
        if (match)
            return true;
    }
    return false;
}

} // namespace

bool SecretMask::IsTextFileName(const QString& fileName)
{
    static const QSet<QString> kExtensions{
        QStringLiteral("config"), QStringLiteral("conf"),       QStringLiteral("cfg"),
        QStringLiteral("cnf"),    QStringLiteral("ini"),        QStringLiteral("xml"),
        QStringLiteral("json"),   QStringLiteral("yaml"),       QStringLiteral("yml"),
        QStringLiteral("toml"),   QStringLiteral("properties"), QStringLiteral("env"),
        QStringLiteral("log")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && kExtensions.contains(fileName.mid(dot + 1).toLower());
}

bool SecretMask::LooksBinary(const unsigned char* data, size_t size)
{
    return std::memchr(data, 0, std::min(size, kBinaryProbe)) != nullptr;
}

void SecretMask::Feed(const unsigned char* data, size_t size, bool last, Bytes& out)
{
    append(m_buffer, data, size);
    const size_t end = m_buffer.size();
    // Every decision at a byte looks at most kReach bytes back and ahead, so bytes closer than
    // that to the end wait for the next call: how the file is cut into calls changes nothing.
    const size_t limit = last ? end : (end > kReach ? end - kReach : 0);
    if (limit > m_next)
        process(limit, end, out);
    if (last) {
        m_buffer = Bytes();
        m_next = m_emitted = 0;
        enter(State::Scan);
        return;
    }
    const size_t keep = m_next > kReach ? m_next - kReach : 0; // what a later key may look back on
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(keep));
    m_next -= keep;
    m_emitted -= keep;
}

void SecretMask::process(size_t limit, size_t end, Bytes& out)
{
    size_t i = m_next;
    while (i < limit) {
        if (m_state != State::Scan) {
            i = drop(i, limit, end, out);
            continue;
        }
        const unsigned char* p = m_buffer.data();
        while (i < limit && !is(p[i], Trigger))
            ++i;
        if (i >= limit)
            break;
        if (passedOver(p, i, end))
            ++i;
        else
            i = trigger(i, end, out);
    }
    if (m_state == State::Scan)
        flush(i, out);
    m_next = i;
}

// The common cases where a trigger begins nothing, told at a glance: a word that cannot be a key
// that matters before "=" or ":" (not "://"), a "-" not followed by another, a "b" not followed by "e", a ">"
// that ends no secret element's start.
bool SecretMask::passedOver(const unsigned char* p, size_t i, size_t end) const
{
    const unsigned char next = i + 1 < end ? p[i + 1] : 0;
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
    case '>':
        return !m_secretElementNext;
    default:
        return false;
    }
}

size_t SecretMask::trigger(size_t i, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    switch (p[i]) {
    case '=':
    case ':':
        return afterSeparator(i, end, out);
    case '<':
        return elementStart(i, end, out);
    case '>':
        if (m_secretElementNext) {
            m_secretElementNext = false;
            flush(i + 1, out);
            enter(State::Element);
        }
        return i + 1;
    case '/':
        if (i + 1 < end && p[i + 1] == '>') { // an element ends: what it named ends with it
            m_secretValueNext = m_secretElementNext = false;
            return i + 2;
        }
        return i + 1;
    case '}':
        m_secretValueNext = false;
        return i + 1;
    case '-':
        return privateKeyBlock(i, end, out);
    default: // "B" or "b"
        return bearer(i, end, out);
    }
}

// At "=" or ":": the value of a secret key, or a URL's password.
size_t SecretMask::afterSeparator(size_t i, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    const size_t reach = std::min(end, i + kReach);
    if (p[i] == ':' && spells(p, i + 1, reach, "//")) { // scheme://user:password@host
        size_t k = i + 3;
        size_t colon = 0;
        while (k < reach && !oneOf(p[k], "/@?#<>\"' \t\r\n")) {
            if (p[k] == ':' && colon == 0)
                colon = k;
            ++k;
        }
        if (k < reach && p[k] == '@' && colon != 0 && k > colon + 1) {
            flush(colon + 1, out);
            mask(out);
            m_emitted = k;
            return k;
        }
        return i + 3;
    }
    Key key;
    if (!keyBefore(i, key))
        return i + 1;
    const unsigned char* name = p + key.begin;
    const size_t length = key.end - key.begin;
    const auto valueStart = [&] {
        size_t v = i + 1; // after blanks
        while (v < reach && is(p[v], Blank))
            ++v;
        return v;
    };
    if (!isSecretName(name, length) && !(m_secretValueNext && named(name, length, "value"))) {
        if (named(name, length, "key") || named(name, length, "name"))
            namesSecretValue(valueStart(), reach);
        return i + 1;
    }
    const size_t v = valueStart();
    m_secretValueNext = false;
    const unsigned char quote = v < reach && (p[v] == '"' || p[v] == '\'') ? p[v] : 0;
    const size_t start = quote != 0 ? v + 1 : v;
    if (spells(p, start, reach, "-----begin "))
        return start; // a private key: masked as a block
    if (plainLiteral(start, reach, quote))
        return i + 1;
    if (quote != 0) {
        flush(v + 1, out);
        enter(State::Quoted);
        m_quote = quote;
        return v + 1;
    }
    flush(i + 1, out);
    enter(State::Bare);
    m_afterQuotedKey = key.quoted;
    return i + 1;
}

// The key that ends just before a separator at i: a word of letters, digits, "_", "." and "-",
// maybe in quotes, maybe followed by blanks.
bool SecretMask::keyBefore(size_t i, Key& key) const
{
    const unsigned char* p = m_buffer.data();
    const size_t low = i > kReach ? i - kReach : 0;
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

// Whether the value at from is only true, false or null, up to its closing quote, or (unquoted)
// up to its end.
bool SecretMask::plainLiteral(size_t from, size_t reach, unsigned char closing) const
{
    const unsigned char* p = m_buffer.data();
    for (const std::string_view word : {"true", "false", "null"}) {
        if (!spells(p, from, reach, word))
            continue;
        size_t k = from + word.size();
        if (closing != 0)
            return k < reach && p[k] == closing;
        while (k < reach && is(p[k], Blank))
            ++k;
        return k < reach && (isLineEnd(p[k]) || oneOf(p[k], ";\"<,}]"));
    }
    return false;
}

// After key= or name=: whether the quoted text that follows names a secret, making the value that
// follows it one.
void SecretMask::namesSecretValue(size_t from, size_t reach)
{
    const unsigned char* p = m_buffer.data();
    if (from >= reach || (p[from] != '"' && p[from] != '\''))
        return;
    const void* close = std::memchr(p + from + 1, p[from], std::min(reach - from - 1, kLongestName + 1));
    if (close != nullptr)
        m_secretValueNext =
            isSecretName(p + from + 1, static_cast<const unsigned char*>(close) - p - from - 1);
}

// At "<": an element named like a secret, whose content is masked; "</" ends what a name named.
size_t SecretMask::elementStart(size_t i, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    const size_t reach = std::min(end, i + kReach);
    if (i + 1 < reach && p[i + 1] == '/') {
        m_secretValueNext = m_secretElementNext = false;
        return i + 2;
    }
    size_t j = i + 1;
    size_t local = j; // the name without its namespace prefix
    while (j < reach && (is(p[j], KeyChar) || p[j] == ':') && j - i <= kLongestName)
        if (p[j++] == ':')
            local = j;
    if (j == i + 1 || j >= reach || j - i > kLongestName)
        return i + 1;
    if (!isSecretName(p + local, j - local) && !(m_secretValueNext && named(p + local, j - local, "value")))
        return j;
    m_secretValueNext = false;
    if (p[j] == '>') {
        flush(j + 1, out);
        enter(State::Element);
        return j + 1;
    }
    if (is(p[j], Blank) || isLineEnd(p[j]))
        m_secretElementNext = true; // attributes first: the content begins after them
    return j;
}

// At "-": a PEM private-key block. Its first and last lines stay; its body becomes the mask.
size_t SecretMask::privateKeyBlock(size_t i, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    const size_t reach = std::min(end, i + kReach);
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
        if (isLineEnd(p[b]))
            ++b;
        else if (p[b] == '\\' && b + 1 < reach && (p[b + 1] == 'n' || p[b + 1] == 'r'))
            b += 2;
        else
            break;
    }
    m_lineBreak = QByteArray(reinterpret_cast<const char*>(p + header), static_cast<qsizetype>(b - header));
    flush(b, out);
    mask(out);
    append(out, reinterpret_cast<const unsigned char*>(m_lineBreak.constData()),
           static_cast<size_t>(m_lineBreak.size()));
    m_state = State::Until;
    m_until = "-----END";
    return b;
}

// At "B" or "b": the token after the word "Bearer".
size_t SecretMask::bearer(size_t i, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    const size_t reach = std::min(end, i + kReach);
    if ((i > 0 && is(p[i - 1], KeyChar)) || !spells(p, i, reach, "bearer"))
        return i + 1;
    size_t j = i + 6;
    if (j >= reach || !is(p[j], Blank))
        return j;
    while (j < reach && is(p[j], Blank))
        ++j;
    if (j >= reach || !is(p[j], TokenChar))
        return j;
    flush(j, out);
    mask(out);
    m_state = State::Token;
    return j;
}

// In a value being masked: drops its bytes up to where it ends (or limit), and hands on the blanks
// before it; the mask goes out at its first byte.
size_t SecretMask::drop(size_t i, size_t limit, size_t end, Bytes& out)
{
    const unsigned char* p = m_buffer.data();
    if (m_state == State::Until) {
        // Up to the first m_until that begins before limit; one that begins later is for the next call.
        const void* hit = memmem(p + i, end - i, m_until, std::strlen(m_until));
        const size_t j =
            hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - p) : end;
        m_emitted = std::min(j, limit);
        if (j < limit)
            enter(State::Scan); // the end mark goes out as it is
        return m_emitted;
    }
    size_t j = i;
    for (; j < limit; ++j) {
        const unsigned char c = p[j];
        bool ends = false;
        bool leading = false; // before the value: handed on
        switch (m_state) {
        case State::Quoted:
            ends = c == m_quote || isLineEnd(c);
            break;
        case State::Bare:
            ends = isLineEnd(c) || oneOf(c, m_afterQuotedKey ? ",}]" : ";\"<");
            leading = is(c, Blank);
            break;
        case State::Element:
            if (!m_started && spells(p, j, end, "<![cdata[")) { // masked up to the section's end
                flush(j + 9, out);
                mask(out);
                m_state = State::Until;
                m_until = "]]>";
                m_emitted = j + 9;
                return j + 9;
            }
            ends = c == '<' || (m_started && isLineEnd(c));
            leading = is(c, Blank) || isLineEnd(c);
            break;
        default: // Token
            ends = !is(c, TokenChar);
            break;
        }
        if (ends) {
            m_emitted = j;
            enter(State::Scan);
            return j;
        }
        if (!m_started) {
            if (leading) {
                flush(j + 1, out);
                continue;
            }
            flush(j, out);
            mask(out);
        }
        if (m_state == State::Quoted && c == '\\' && j + 1 < end && !isLineEnd(p[j + 1]))
            ++j; // the escaped byte belongs to the value
    }
    m_emitted = j;
    return j;
}

void SecretMask::flush(size_t to, Bytes& out)
{
    if (to > m_emitted)
        append(out, m_buffer.data() + m_emitted, to - m_emitted);
    m_emitted = to;
}

void SecretMask::mask(Bytes& out)
{
    append(out, reinterpret_cast<const unsigned char*>(kMask), sizeof kMask - 1);
    m_started = true;
    ++m_masked;
}

void SecretMask::enter(State state)
{
    m_state = state;
    m_started = false;
}
