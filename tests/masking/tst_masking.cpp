// Secrets, names and addresses hidden in text as the writer and the reader hide them: the same
// output however the text is cut between calls.
#include "masking/SecretMask.h"
#include "masking/TextMasker.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestMasking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masksSecrets_data();
    void masksSecrets();
    void masksJsonAsJson_data();
    void masksJsonAsJson();
    void textInItsOwnEncoding_data();
    void textInItsOwnEncoding();
    void namesAsPlaceholders_data();
    void namesAsPlaceholders();
};

void TestMasking::masksSecrets_data()
{
    QTest::addColumn<QByteArray>("marked"); // each secret between backticks
    QTest::addColumn<QByteArray>("after");  // what follows the masked text, when not as it was
    const auto row = [](const char* name, const QByteArray& marked, const QByteArray& after = QByteArray()) {
        QTest::newRow(name) << marked << after;
    };
    row("INI, .properties, .env and YAML: a value to its line's end, or to its closing quote",
        "[db]\r\nPassword=`Hunter2!`\r\npassword = `a;b\"c<d`\r\nUser=ann\r\n"
        "spring.datasource.password=`my pass; phrase`\nexport DB_PASSWORD='`p@ss;word`'\n"
        "db:\n  password: `Hunter2!`\n  host: db1\n  - \"client_secret\": `s;1<2 x`\n"
        "  - token: '`it''s`' # kept\n");
    row("not secrets: other names, empty values, true/false/null",
        "PasswordPolicy=Strict\nTokenLifetime=3600\nPassword=\nRequirePassword=true\n\"token\": null,\n"
        "<add key=\"Password\" value=\"\" /><x password=\"false\"/>\n");
    row("JSON strings, also a connection string's quoted value in one",
        R"({"Db": {"Password": "`Hun\"ter2`", "port": 5432}, "api_key":"`k-1`", "u": 1,)"
        R"( "Main": "Server=db;Password=\"`a;b`\";Pwd=`c`"})");
    row("XML elements and attributes",
        "<Password>`Hunter2!`</Password><ns:ClientSecret enc=\"no\">\n  `s3`\n</ns:ClientSecret>"
        "<user password='`x1`' name=\"ann\"/><secret><![CDATA[`a<b`]]></secret>"
        "<PasswordPolicy>Strict</PasswordPolicy>");
    row(".config settings, either order, entities decoded; connection strings",
        "<add key=\"DbPassword\" value=\"`Hunter2!`\" />\n<add key=\"Theme\" value=\"Dark\" />\n"
        "<add value=\"`Hunter2!`\"\n     key=\"Password\"/>\n"
        "<add key=\"Db&#80;assword\" value=\"`a&amp;b`\"/>\n"
        "<add name=\"Main\" connectionString=\"Server=db;User Id=sa;Password=`Hunter2!`;Database=Orders\""
        " />\n"
        "<add name=\"B\" connectionString=\"Server=db;Password=&quot;`a;b`&quot;;Database=x\"/>\n"
        "<setting name=\"ApiKey\" serializeAs=\"String\">\n<value>`abc`</value>\n</setting>\n"
        "<value>shown</value>\n"
        "Conn=Server=db;Password=\"`a;\"\"b`\";Pwd={`a;}}b`};AccountKey='`x;y`';Database=x\n"
        "<a href=\"/x?access_token=`t`&amp;page=2\"/>\n");
    row("log lines: one word; query parameters; bearer tokens, URL passwords",
        "2026-12-01 10:00:01 login user=ann password=`Hunter2!` from 10.0.0.1\r\n"
        "invalid password: `account` bob locked\r\nGET /x?access_token=`X`&page=2 HTTP/1.1 200 153ms\r\n"
        "msg=\"login failed password=`abc`\" hdr Authorization: `Basic YW5u` sent Pwd={`a b;}}c`}\r\n"
        "sent as Bearer `eyJhbGciOi.J9x-y_z=` by agent\r\nAuthorization: `Basic YW5uOmh1bnRlcjI=`\r\n"
        "db=postgres://app:`Hunter2`@db:5432/orders\r\nlogin password= user=bob status=401 took=12ms\r\n"
        "@set DB_PASSWORD=`a b;c`\r\nset  api_key=`x y`\r\n");
    row("values over several lines: an element's to its end tag, a JSON value on the next line",
        "<a>\n  <secret>`first\n  second`\n  </secret>\n  <password>`x`</password>\n</a>\n"
        "{\"password\":\n  \"`p`\",\n \"n\": 1}\n<password>`a\n" +
            QByteArray("line\n").repeated(19) + "line`\nnot part of it, no end tag\n" +
            "db:\n  password: >-\n    `a`\n\n    `b`\n  user: shown\n- token: |\n   `t`\nnext: shown\n"
            "\"api_key\": |  # kept\n  `q`\nshown: 1\n2024 DEBUG form had <Password>`x field, "
            "retrying`\r\nshown\r\n"
            "db.password=`a\\\r\n   b`\r\nshown=1\n");
    const QByteArray nul(1, '\0');
    row("a NUL ends a value as a line end does",
        "password=`a b`" + nul + nul + "token: `t u`" + nul + "x password=`p`" + nul + "\n");
    row("private keys, also in a JSON string; certificates stay",
        "-----BEGIN RSA PRIVATE KEY-----\n`MIIEow\nAAAA`\n-----END RSA PRIVATE KEY-----\n"
        "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
        R"({"private_key": "-----BEGIN PRIVATE KEY-----\n`MIIE`\n-----END PRIVATE KEY-----\n"})");
    row("a private key to the end of the file: the rest is masked too",
        "-----BEGIN EC PRIVATE KEY-----\r\n`AAAA\r\nBBBB`", "\r\n");
    // Each name ending the masker knows, in a few spellings, and a near miss of each; values and a
    // start tag longer than what a call holds back.
    QByteArray names;
    for (const QByteArray& name :
         QByteArray(
             "password DbPassword passwd PWD user_pwd dbPwd Passphrase client_secret access-token apikey "
             "x-api-key SecretKey privatekey AccessKey AccountKey authorization passwords client_secrets "
             "tokens apiKeys JwtKey SigningKey encryption_key MasterKey")
             .split(' '))
        names += name + "=`v-" + name + "`\n";
    for (const char* nearMiss : {"PasswordPolicy", "PasswordPolicies", "Options", "PrimaryKey", "pwdLastSet",
                                 "PassphraseHint", "SecretName", "TokenLifetime", "ApiKeyId", "SecretKeyRef",
                                 "PrivateKeyPath", "AccessKeyId", "AccountKeyName", "AuthorizationUrl"})
        names += QByteArray(nearMiss) + "=shown\n";
    names += "x token=`" + QByteArray(300, 't') + "` after\n<add value=\"`" + QByteArray(3000, 'v') +
             "`\" note=\"" + QByteArray(300, 'n') + "\" key=\"ApiKey\"/>\n";
    row("every secret name and a near miss; values longer than the hold-back", names);
    row("a value longer than a chunk", "secret=`" + QByteArray(600000, 'x') + "`\nnext\n");
}

// The masked text, whole and cut in two at every byte: the same wherever the cut falls, in the
// middle of a key, a value or a private key's end mark.
void TestMasking::masksSecrets()
{
    QFETCH(QByteArray, marked);
    QFETCH(QByteArray, after);
    // Text around, so that the cuts that matter fall in the row's text: each call holds back its end.
    const QByteArray around = QByteArray("a log line\n").repeated(40);
    QByteArray text = around;
    QByteArray masked = around;
    const QByteArrayList parts = marked.split('`');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        text += parts.at(i);
        masked += i % 2 ? QByteArray("********") : parts.at(i);
    }
    text += around;
    masked += after.isEmpty() ? around : after;
    const auto data = reinterpret_cast<const unsigned char*>(text.constData());
    const auto size = static_cast<size_t>(text.size());
    const size_t step = size > 10000 ? 4099 : 1;
    for (size_t cut = 0; cut <= size; cut += step) {
        SecretMask mask;
        Bytes out;
        mask.feed(data, cut, false, out);
        mask.feed(data + cut, size - cut, true, out);
        const QByteArray got(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
        if (got != masked || mask.masked() != parts.size() / 2)
            QFAIL(qPrintable(u"cut at %1 (%2 masked):\n"_s.arg(cut).arg(mask.masked()) +
                             QString::fromUtf8(got.mid(around.size(), 2000))));
    }
}

void TestMasking::masksJsonAsJson_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");
    QTest::newRow("a number or word becomes a string; true, false and null stay")
        << QByteArray(R"({"pin_pwd": 1234, "Token":-1.5e3 , "apiKey": NaN, "u": 1, "pwd": true})")
        << QByteArray(
               R"({"pin_pwd": "********", "Token":"********" , "apiKey": "********", "u": 1, "pwd": true})");
    QTest::newRow("an object or array: every string and number, its keys and structure kept")
        << QByteArray(
               "{\"client_secret\": {\"user\": \"ann\",\n  \"ids\": [1, \"x\\\"y\", null, {\"k\": \"\"}],"
               " \"n\": 2}, \"after\": 3}")
        << QByteArray("{\"client_secret\": {\"user\": \"********\",\n  \"ids\": [\"********\", \"********\", "
                      "null, {\"k\": \"\"}], \"n\": \"********\"}, \"after\": 3}");
    QTest::newRow("cut off in an array: its last value's string closed")
        << QByteArray(R"({"token": [12, 34)") << QByteArray(R"({"token": ["********", "********")");
}

// JSON stays JSON wherever the text is cut, and what is masked is counted.
void TestMasking::masksJsonAsJson()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);
    // More than a call holds back, so that the cuts fall in the text; a document cut off ends the file.
    const QByteArray around(300, '\n');
    const QByteArray after = text.endsWith('}') ? around : QByteArray();
    text = around + text + after;
    masked = around + masked + after;
    const auto data = reinterpret_cast<const unsigned char*>(text.constData());
    const auto size = static_cast<size_t>(text.size());
    for (size_t cut = 0; cut <= size; ++cut) {
        SecretMask mask;
        Bytes out;
        mask.feed(data, cut, false, out);
        mask.feed(data + cut, size - cut, true, out);
        const QByteArray got(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
        QVERIFY2(got == masked && mask.masked() == masked.count(SecretMask::kMask),
                 qPrintable(u"cut at %1: "_s.arg(cut) + QString::fromUtf8(got.trimmed())));
    }
    if (!QJsonDocument::fromJson(text).isNull())
        QVERIFY(!QJsonDocument::fromJson(masked).isNull());
}

namespace {

// A text in an encoding: "16le", "16be" (either with "+bom"), or "bytes" for Latin-1.
QByteArray encoded(const QString& text, const QString& encoding)
{
    const QString withMark = encoding.endsWith(u"+bom"_s) ? QChar(0xFEFF) + text : text;
    if (encoding.startsWith(u"bytes"_s))
        return withMark.toLatin1();
    QByteArray out;
    for (const QChar c : withMark) {
        const char16_t unit = c.unicode();
        const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        out += encoding.startsWith(u"16le"_s) ? QByteArray(bytes, 2)
                                              : QByteArray().append(bytes[1]).append(bytes[0]);
    }
    return out;
}

// Where masked() cuts an input in two: at every byte of one up to 2 KiB; in a longer one at every
// byte of its first and last 64 and of the 64 either side of where the encoding is decided, and at
// every 31st byte between (both alignments of a UTF-16 unit), so that a test stays linear.
bool cutsAt(size_t cut, size_t size)
{
    constexpr size_t kNear = 64;
    constexpr size_t kProbe = 8192;
    const size_t fromProbe = cut > kProbe ? cut - kProbe : kProbe - cut;
    return size <= 2048 || cut <= kNear || size - cut <= kNear || fromProbe <= kNear || cut % 31 == 0;
}

// Feeds a masker the input whole, then cut in two at each place cutsAt() names; the output must be
// the same.
QByteArray masked(const QByteArray& input, const std::shared_ptr<NameMap>& names, MaskOutcome& outcome,
                  bool cuts = true)
{
    const auto* data = reinterpret_cast<const unsigned char*>(input.constData());
    const auto size = static_cast<size_t>(input.size());
    QByteArray whole;
    for (size_t cut = 0; cut <= size; cut += cuts ? 1 : size + 1) {
        if (cut != 0 && !cutsAt(cut, size))
            continue;
        TextMasker masker(names);
        Bytes out;
        masker.feed(data, cut == 0 ? size : cut, cut == 0, out);
        if (cut != 0)
            masker.feed(data + cut, size - cut, true, out);
        const QByteArray got(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
        if (cut == 0) {
            whole = got;
            outcome = MaskOutcome::of(masker);
        } else if (got != whole) {
            return "differs when cut at " + QByteArray::number(qulonglong(cut));
        }
    }
    return whole;
}

} // namespace

void TestMasking::textInItsOwnEncoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output"); // empty: the input as it is, not checked
    QTest::addColumn<QString>("encoding");  // as REDACTED.TXT names it
    const auto row = [](const char* name, const QByteArray& input, const QByteArray& output,
                        const QString& encoding = {}) { QTest::newRow(name) << input << output << encoding; };
    const QString secret = u"a line\r\npassword=Hunter2\r\nsurrogates \U0001F600 end\r\n"_s;
    const QString hidden = QString(secret).replace(u"Hunter2"_s, u"********"_s);
    for (const char* form : {"16le+bom", "16le", "16be+bom", "16be"})
        row(form, encoded(secret, QLatin1String(form)), encoded(hidden, QLatin1String(form)),
            QLatin1String(form).startsWith(QLatin1String("16le")) ? u"UTF-16 LE"_s : u"UTF-16 BE"_s);
    const QByteArray lone("\x00\xd8", 2); // a high surrogate with no low one after it
    row("UTF-16 with a lone surrogate and a last odd byte",
        lone + encoded(u"\npassword=ab"_s, u"16le"_s) + "\x41",
        lone + encoded(u"\npassword=********"_s, u"16le"_s) + "\x41", u"UTF-16 LE"_s);
    row("UTF-8 with a byte-order mark", "\xef\xbb\xbfpwd=s\xc3\xa9\x63ret\n", "\xef\xbb\xbfpwd=********\n");
    row("Latin-1", "pwd=caf\xe9\nend\n", "pwd=********\nend\n");
    row("a log padded with NULs after a crash", QByteArray("token=abc\n") + QByteArray(5000, '\0'),
        QByteArray("token=********\n") + QByteArray(5000, '\0'));
    row("text: one control character in a hundred bytes", "\x01" + QByteArray(87, 'x') + " password=x\n",
        "\x01" + QByteArray(87, 'x') + " password=********\n");
    row("binary: two control characters in a hundred bytes",
        "\x01\x02" + QByteArray(86, 'x') + " password=x\n", {});
    row("binary: UTF-32", QByteArray("\xff\xfe\0\0p\0\0\0", 8), {});
    // A second program that appends in the other encoding: each part masked in its own. The
    // encoding is decided on the first 8 KiB: a part that long comes first, or a short one.
    const QByteArray longLine = QByteArray(8200, 'x') + "\n";
    const struct
    {
        const char* name;
        QByteArray first;
        QString decided;
    } appended[] = {
        {"UTF-16 appended at an odd place", "start password=A1\r\n", u"UTF-16 BE"_s},
        {"UTF-16 appended at an even place", "start password=A1x\r\n", u"UTF-16 LE"_s},
        {"UTF-16 appended after 8 KiB, at an even place", longLine + "password=A1\r\n", QString()},
        {"UTF-16 appended after 8 KiB, at an odd place", longLine + "password=A1x\r\n", QString()}};
    for (const auto& [name, first, decided] : appended)
        row(name, first + encoded(u"more password=W2\r\n"_s, u"16le"_s),
            first.left(first.indexOf("=A1") + 1) + "********\r\n" +
                encoded(u"more password=********\r\n"_s, u"16le"_s),
            decided);
    row("one-byte text of odd length between UTF-16 lines",
        encoded(u"l password=S1\r\n"_s, u"16le+bom"_s) + "abc\r\n" +
            encoded(u"more password=S2\r\n"_s, u"16le"_s),
        encoded(u"l password=********\r\n"_s, u"16le+bom"_s) + "abc\r\n" +
            encoded(u"more password=********\r\n"_s, u"16le"_s),
        u"UTF-16 LE"_s);
    for (const char* signature : {"PK\x03\x04", "\x89PNG\r\n\x1a\n", "BM\x10\0\0\0\0\0\0\0"})
        row(qPrintable(u"binary by its signature: "_s + QString::fromLatin1(signature).left(2)),
            QByteArray(signature, qsizetype(std::strlen(signature) < 4 ? 10 : std::strlen(signature))) +
                "stored text password=x\n",
            {});
    row("one-byte lines appended to UTF-16", encoded(secret, u"16le+bom"_s) + "password=Z3\n",
        encoded(hidden, u"16le+bom"_s) + "password=********\n", u"UTF-16 LE"_s);
    row("the DOS end-of-file mark, a bell, backspace and colours are text",
        "\x07\x08\x1b[31mERROR\x1b[0m\r\nPassword=D6\r\n\x1a",
        "\x07\x08\x1b[31mERROR\x1b[0m\r\nPassword=********\r\n\x1a");
}

// Text is masked in its own encoding, byte for byte the same where nothing is masked; what is not
// text comes out as it went in, and is not counted as checked.
void TestMasking::textInItsOwnEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QString, encoding);
    MaskOutcome outcome;
    QCOMPARE(masked(input, nullptr, outcome), output.isEmpty() ? input : output);
    QCOMPARE(outcome.checked, !output.isEmpty());
    QCOMPARE(encodingName(outcome.encoding), encoding);
}

void TestMasking::namesAsPlaceholders_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("named"); // with the computer TESTPC and the user ann known
    const auto row = [](const char* name, const char* text, const char* named = nullptr) {
        QTest::newRow(name) << QByteArray(text) << QByteArray(named ? named : text); // none: kept as it is
    };
    row("IPv4, at the limit of a part and one past it", "from 10.1.2.3, to 255.255.255.255 and 256.1.1.1",
        "from ip-1, to ip-2 and 256.1.1.1");
    row("dotted words that are no addresses stay", "version 6.1.0.400, v10.0.0.1, 1.2.3.4.5, app.log.1");
    row("IPv6; times and hardware addresses stay",
        "[fe80::1] 2001:db8::8a2e:370:7334 at 10:00:01 aa:bb:cc:dd:ee:ff",
        "[ip-1] ip-2 at 10:00:01 aa:bb:cc:dd:ee:ff");
    row("a URL's host, past its user (the password masked as a secret)",
        "https://ann:pw@api.example.net:8443/v1 ftp://files.example.org/x",
        "https://user-1:********@host-2:8443/v1 ftp://host-3/x");
    row("keys that name a host, then their names wherever they stand",
        "Data Source=tcp:db01,1433;Server=db02.corp\n\"host\": \"db03\"\nthen db01, DB02.CORP and db03.",
        "Data Source=tcp:host-2,1433;Server=host-3\n\"host\": \"host-4\"\nthen host-2, host-3 and host-4.");
    row("the computer and the user as words of their own; the computer's full name; a UNC server",
        "TESTPC testpc TESTPC.corp.example xTESTPC ann anna ann's ann.log \\\\FILESRV01\\share "
        "\"C:\\\\dir\" \"\\\\\\\\filesrv01\\\\x\"",
        "host-1 host-1 host-1 xTESTPC user-1 anna user-1's ann.log \\\\host-2\\share \"C:\\\\dir\" "
        "\"\\\\\\\\host-2\\\\x\"");
    row("localhost stays", "http://localhost:8080/ host=localhost");
    row("every key that names a host, and a near miss",
        "hostname=alpha addr=bravo fqdn=charlie.corp serverAddress=delta db_host=echo ServerName=foxtrot "
        "EmailAddress=ann@x.org",
        "hostname=host-2 addr=host-3 fqdn=host-4 serverAddress=host-5 db_host=host-6 ServerName=host-7 "
        "EmailAddress=user-1@x.org");
    row("hosts named by XML in either order, by an element, by YAML",
        "<add key=\"SmtpHost\" value=\"smtp01.corp\"/><add value=\"lic01\" key=\"LicenseServer\"/>"
        "<add key=\"Theme\" value=\"Dark\"/><Server>sql77</Server>\ndb:\n  host: pg01.corp\n  - server: "
        "web01\n"
        "note: Dark",
        "<add key=\"SmtpHost\" value=\"host-2\"/><add value=\"host-3\" key=\"LicenseServer\"/>"
        "<add key=\"Theme\" value=\"Dark\"/><Server>host-4</Server>\ndb:\n  host: host-5\n  - server: "
        "host-6\n"
        "note: Dark");
    row("near misses: a header line, a file named after the computer; forms written loosely",
        "Server: Apache/2.4.1\nTESTPC.log TESTPC.corp path:\\\\fs03\\s\n<add key = \"CacheHost\" value = "
        "\"cache05\"/>"
        "\n<server>\n  xh5\n</server>",
        "Server: Apache/2.4.1\nTESTPC.log host-1 path:\\\\host-2\\s\n<add key = \"CacheHost\" value = "
        "\"host-3\"/>"
        "\n<server>\n  host-4\n</server>");
    row("a time with its fraction, then an address with a part of three digits",
        "at 10:00:01.250 from 10.100.1.9 in 12.5 ms", "at 10:00:01.250 from ip-1 in 12.5 ms");
}

// Each name and address becomes its placeholder, the same in every place; what only looks like one
// stays as it is, and how the text is cut changes nothing.
void TestMasking::namesAsPlaceholders()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, named);
    const auto fresh = [] {
        auto map = std::make_shared<NameMap>();
        map->placeholderOf(NameMap::Kind::Host, "TESTPC", true);
        map->placeholderOf(NameMap::Kind::User, "ann", true);
        return map;
    };
    MaskOutcome outcome;
    QCOMPARE(masked(text + '\n', fresh(), outcome, false), named + '\n');
    // Cut anywhere, with the same map from the start: the placeholders are those of the whole text.
    const auto map = fresh();
    QCOMPARE(masked(text + '\n', map, outcome), named + '\n');
}

QTEST_GUILESS_MAIN(TestMasking)
#include "tst_masking.moc"
