#include "delivery/EchoMask.h"
#include "delivery/KnownChecksum.h"
#include "delivery/TusClient.h"
#include "delivery/UploadOptions.h"
#include "delivery/UploadRun.h"
#include "delivery/UploadState.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokens_data();
    void tokens();
    void caseFolderOrder();
    void stateFiles();
    void refusals_data();
    void refusals();
    void checksumFiles();
    void secretMasks_data();
    void secretMasks();
    void connections_data();
    void connections();
};

void TestDelivery::tokens_data()
{
    QTest::addColumn<QByteArray>("content"); // of the token file; none for no file
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QByteArray>("expected"); // the token
    QTest::addColumn<QString>("errorStarts"); // or the start of the error
    const auto row = [](const char* name, const QByteArray& content, int mode, const QByteArray& environment,
                        const QByteArray& expected, const QString& errorStarts = {}) {
        QTest::newRow(name) << content << mode << environment << expected << errorStarts;
    };
    const QByteArray secret = "s3cr3t-Token_1";
    const QString shared = u"the token file %1 may be read or changed by others"_s;
    const QString none = u"the token file %1 holds no token"_s;
    row("0600, final newline", secret + '\n', 0600, "env", secret);
    row("0400, CRLF", secret + "\r\n", 0400, {}, secret);
    row("no final newline", secret, 0600, {}, secret);
    row("group may read", secret, 0640, {}, {}, shared);
    row("others may read", secret, 0604, {}, {}, shared);
    row("group may write", secret, 0620, {}, {},
        u"cannot read the token file: %1 is not taken: others may write it"_s);
    // -1: a link to a private file of the user's own; whichever file it names, it is not followed.
    row("a link", secret, -1, {}, {},
        u"cannot read the token file: %1 is not taken: it is a symbolic link"_s);
    row("empty", "\n", 0600, {}, {}, none);
    row("two lines", secret + "\nX-Other: 1\n", 0600, {}, {}, none);
    row("a blank", "a b", 0600, {}, {}, none);
    row("neither", {}, 0, {}, {});
    row("environment with a line break", {}, 0, secret + "\r\nX: 1", {},
        u"TS6_UPLOAD_TOKEN holds a character"_s);
}

void TestDelivery::tokens()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, environment);
    QFETCH(QString, errorStarts);
    QTemporaryDir dir;
    QString path;
    if (mode != 0) {
        path = dir.filePath(u"token"_s);
        QVERIFY(writeFile(path, content));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode < 0 ? 0600 : mode_t(mode)) == 0);
    }
    if (mode < 0) {
        QVERIFY(QFile::link(path, dir.filePath(u"link"_s)));
        path = dir.filePath(u"link"_s);
    }
    QString error;
    const QByteArray token = readToken(path, environment, &error);
    QTEST(token, "expected");
    if (errorStarts.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.startsWith(QString(errorStarts).replace(u"%1"_s, path)), qPrintable(error));
    QVERIFY2(!error.contains(u"s3cr3t"_s), qPrintable(error)); // no message ever holds the token
}

// A case folder goes file by file: links, hidden files and upload states stay behind, and the
// index and the sums come last.
void TestDelivery::caseFolderOrder()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"case-1"_s);
    for (const char* name : {"SHA256SUMS", "index.txt", "index.json", "hosts/b/package.zip",
                             "hosts/a/collect.log", "hosts/a/package.zip", "hosts/a/package.zip.upload",
                             "hosts/a/.package.zip.part", ".hidden/x", "zz-notes.txt", "note.upload"})
        QVERIFY(writeFile(root + u'/' + QLatin1String(name), "x"));
    QVERIFY(QFile::link(u"/etc/hostname"_s, root + u"/hosts/a/link"_s));
    QVERIFY(QFile::link(u"/etc"_s, root + u"/hosts/etc"_s));
    QString error;
    QStringList got;
    QStringList leftOut;
    for (const UploadSource& source : uploadSources(root, &error, &leftOut)) {
        QCOMPARE(source.path, root + u'/' + source.relativePath.mid(7));
        got << source.relativePath;
    }
    QCOMPARE(error, QString());
    QCOMPARE(got,
             (QStringList{u"case-1/hosts/a/collect.log"_s, u"case-1/hosts/a/package.zip"_s,
                          u"case-1/hosts/b/package.zip"_s, u"case-1/note.upload"_s, u"case-1/zz-notes.txt"_s,
                          u"case-1/index.json"_s, u"case-1/index.txt"_s, u"case-1/SHA256SUMS"_s}));
    leftOut.sort();
    QCOMPARE(leftOut, (QStringList{u".hidden/x: hidden"_s, u"hosts/a/.package.zip.part: hidden"_s,
                                   u"hosts/a/link: symbolic link, not followed"_s,
                                   u"hosts/etc: symbolic link, not followed"_s}));

    // A name that is not UTF-8 cannot be named again: the case is refused, never sent without it.
    const QByteArray raw = QFile::encodeName(root) + "/hosts/r\xe9sum\xe9.zip";
    const int made = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    QVERIFY(made >= 0 && ::close(made) == 0);
    QVERIFY(uploadSources(root, &error).empty());
    QVERIFY2(error.startsWith(root + u"/hosts holds a file whose name is not UTF-8"_s), qPrintable(error));
    QVERIFY(::unlink(raw.constData()) == 0);
    QVERIFY(QFile::remove(root + u"/index.json"_s));
    QVERIFY(uploadSources(root, &error).empty());
    QCOMPARE(error,
             root + u" is a folder but not a case folder (it has no index.json); give a package or a case "
                    "folder"_s);
    QVERIFY(uploadSources(root + u"/none.zip"_s, &error).empty());
    QCOMPARE(error, root + u"/none.zip does not exist"_s);
}

// The state is written for its owner only and read back whole; a damaged one is no state.
void TestDelivery::stateFiles()
{
    QTemporaryDir dir;
    const QString path = uploadStatePath(dir.filePath(u"p.zip"_s));
    const UploadState state{u"http://127.0.0.1:1/files/"_s,
                            u"http://127.0.0.1:1/files/abc"_s,
                            {qint64(5) << 32, 1765000000123456789, 1765000000987654321, 2049,
                             (quint64(1) << 63) + 7, QByteArray(64, 'a')}};
    QString why;
    QVERIFY2(writeUploadState(path, state, &why), qPrintable(why));
    QCOMPARE(QFile(path).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const std::optional<UploadState> read = readUploadState(path);
    QVERIFY(read);
    QCOMPARE(read->location, state.location);
    QCOMPARE(read->endpoint, state.endpoint);
    QVERIFY(read->file.sameBytes(state.file) && read->file.sameFile(state.file));
    // A link could send the token anywhere: it is no state.
    QVERIFY(QFile::rename(path, path + u".real"_s));
    QVERIFY(QFile::link(path + u".real"_s, path));
    QVERIFY(!readUploadState(path));
    QVERIFY(QFile::remove(path));
    for (const QByteArray& damaged : {QByteArray("{\"endpoint\":\"e\",\"location\":\"l\",\"size\":1}"),
                                      QByteArray("not json"), QByteArray()}) {
        QVERIFY(writeFile(path, damaged));
        QVERIFY2(!readUploadState(path), damaged.constData());
    }
}

// What a server says is shown on one line, never as a control sequence; an upload address on
// another server than the one the token was meant for is refused.
void TestDelivery::refusals_data()
{
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("described");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("401") << 401L << QByteArray("Unauthorized") << QByteArray("Unauthorized\n") << QByteArray()
                         << u"the server answered 401 Unauthorized"_s << QString();
    QTest::newRow("relative location")
        << 201L << QByteArray("Created") << QByteArray() << QByteArray("/files/ab")
        << u"the server answered 201 Created"_s << u"http://127.0.0.1:7/files/ab"_s;
    // A 201 with no reason, its location taken as resolved, or refused (none).
    const auto created = [](const char* name, const QByteArray& location, const QString& resolved = {}) {
        QTest::newRow(name) << 201L << QByteArray() << QByteArray() << location
                            << u"the server answered 201"_s << resolved;
    };
    created("absolute, same server", "http://127.0.0.1:7/files/cd", u"http://127.0.0.1:7/files/cd"_s);
    created("another port", "http://127.0.0.1:8/files/cd");
    created("https to http", "https://127.0.0.1:7/files/cd");
    created("a location holding the token percent-encoded", "/files/cd?t=%54%30k-3n");
    created("a location with a user", "http://u:p@127.0.0.1:7/files/cd", u"http://127.0.0.1:7/files/cd"_s);
}

void TestDelivery::refusals()
{
    QFETCH(long, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, location);
    StopToken stop;
    const TusClient client({QUrl(u"http://127.0.0.1:7/files/"_s), "T0k-3n"}, stop);
    TusReply reply;
    reply.kind = TusReply::Kind::Answered;
    reply.status = status;
    reply.reason = client.masked(reason); // as the client masks what it receives
    reply.body = client.masked(body);
    if (!location.isEmpty())
        reply.headers.insert("location", location);
    QTEST(reply.describe(), "described");
    QTEST(QString::fromUtf8(client.locationOf(reply).toEncoded()), "resolved");
}

// A checksum file as sha256sum writes it names the SHA-256 an upload may start with; one older than
// the file speaks of an earlier build and is not taken.
void TestDelivery::checksumFiles()
{
    const QByteArray a(64, 'a');
    const QByteArray b = QByteArray(63, 'b') + 'B';
    const QByteArray text = a + "  hosts/x/package.zip\n" + b + " *binary.zip\n" + "\\" + a +
                            "  back\\\\slash\\nline.zip\n" + QByteArray(63, 'c') + "  short.zip\n" + a +
                            "\tpackage.zip\n" + QByteArray(64, 'g') + "  nothex.zip\n";
    const std::map<QByteArray, QByteArray> expected{
        {"hosts/x/package.zip", a}, {"binary.zip", b.toLower()}, {"back\\slash\nline.zip", a}};
    QCOMPARE(parseChecksumLines(text), expected);

    QTemporaryDir dir;
    const QString package = dir.filePath(u"p.zip"_s);
    const QString sums = package + u".sha256"_s;
    QVERIFY(writeFile(package, "zip"));
    QVERIFY(writeFile(sums, a + "  p.zip\n"));
    const auto known = knownChecksum(package, sums, "p.zip");
    QVERIFY(known && known->sha256 == a && known->from == sums);
    QVERIFY(!knownChecksum(package, sums, "q.zip"));
    QFile file(package);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(!knownChecksum(package, sums, "p.zip")); // the package was built again since
}

// A secret a server echoes is masked in every form a server is likely to use, wherever it lies in
// an encoded text; what is not a secret stays as it was.
void TestDelivery::secretMasks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<QByteArray>("expected");
    const auto row = [](const char* name, const QByteArray& text, const QByteArray& expected,
                        bool cutShort = false) { QTest::newRow(name) << text << cutShort << expected; };
    // The secret is Zq9/T0k"en&<x>+w.
    row("JSON", R"({"auth":"Bearer Zq9\/T0k\"en&<x>+w"})", R"({"auth":"Bearer ********"})");
    row("JSON, \\u escapes", R"({"auth":"Bearer Zq9/T0k\u0022en\u0026\u003Cx\u003e\u002Bw"})",
        R"({"auth":"Bearer ********"})");
    row("HTML", "<p>Bearer Zq9/T0k&quot;en&amp;&lt;x&gt;+w</p>", "<p>Bearer ********</p>");
    row("HTML, numeric", "<p>Zq9&#x2F;T0k&#34;en&#38;&lt;x&gt;&#43;w</p>", "<p>********</p>");
    row("percent", "?auth=Bearer%20Zq9%2FT0k%22en%26%3Cx%3E%2Bw&x=1", "?auth=Bearer%20********&x=1");
    row("hex", "HEX 5A71392F54306B22656E263C783E2B77.", "HEX ********.");
    // base64 of the secret and " end", lying 0, 2 and 7 bytes into the text encoded.
    row("base64, first", "WnE5L1QwayJlbiY8eD4rdyBlbmQ=", "********BlbmQ=");
    row("base64, 2 in", "QiBacTkvVDBrImVuJjx4Pit3IGVuZA==", "Qi********GVuZA==");
    row("base64, 7 in", "QmVhcmVyIFpxOS9UMGsiZW4mPHg+K3cgZW5k", "QmVhcmVyI********gZW5k");
    row("base64url", "QmVhcmVyIFpxOS9UMGsiZW4mPHg-K3c=", "QmVhcmVyI********=");
    row("base64, wrapped", "QmVhcmVyIFpxOS9U\r\nMGsiZW4mPHg+K3cgZW5k", "QmVhcmVyI********gZW5k");
    row("upper-cased", "BEARER ZQ9/T0K\"EN&<X>+W", "BEARER ********");
    row("a beginning at a cut", "token Zq9/T0k\"e", "token ********", true);
    row("a beginning, whole text", "token Zq9/T0k\"e", "token Zq9/T0k\"e");
    row("nothing secret", "Unauthorized: Bearer token required", "Unauthorized: Bearer token required", true);
}

void TestDelivery::secretMasks()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, cutShort);
    QFETCH(QByteArray, expected);
    const EchoMask mask({"Zq9/T0k\"en&<x>+w"});
    QCOMPARE(mask.masked(text, cutShort), expected);
    QCOMPARE(mask.holds(text), expected != text && !cutShort);
}

// The connection of a run: a token or password goes over plain http only to this machine, the URL
// loses its user and password before it is kept anywhere, and a run holding a secret cannot be
// dumped.
void TestDelivery::connections_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("expected"); // the endpoint, or "!" and the start of the reason
    const auto row = [](const char* name, const QString& url, const char* token,
                        const QString& expected = {}) {
        QTest::newRow(name) << url << QByteArray(token) << (expected.isEmpty() ? url : expected);
    };
    const QString refusedToken = u"!the token is not sent to %1: over plain http"_s;
    row("https", u"https://support.example.invalid/files/"_s, "T0k-3n");
    row("http, 127.255.0.9", u"http://127.255.0.9:9/files/"_s, "T0k-3n");
    row("http, ::1", u"http://[::1]:9/files/"_s, "T0k-3n");
    row("http, localhost", u"http://localhost:9/f/"_s, "T0k-3n");
    row("http, 128.0.0.1", u"http://128.0.0.1/f/"_s, "T0k-3n", refusedToken.arg(u"http://128.0.0.1/f/"_s));
    row("http, a name", u"http://example.invalid/f/"_s, "T0k-3n",
        refusedToken.arg(u"http://example.invalid/f/"_s));
    row("http, a name like loopback", u"http://127.0.0.1.example.invalid/f/"_s, "T0k-3n",
        refusedToken.arg(u"http://127.0.0.1.example.invalid/f/"_s));
    // The URL reads 0127 as octal, as the system's resolver would: 87.0.0.1.
    row("http, octal", u"http://0127.0.0.1/f/"_s, "T0k-3n", refusedToken.arg(u"http://87.0.0.1/f/"_s));
    row("http, no secret", u"http://192.0.2.1/f/"_s, "");
    row("http, a password", u"http://alice:Pa55word@192.0.2.1/f/"_s, "",
        u"!the password of the URL is not sent to http://192.0.2.1/f/"_s);
    row("https, a password", u"https://alice:Pa55word@support.example.invalid/f/"_s, "",
        u"https://support.example.invalid/f/"_s);
}

void TestDelivery::connections()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, token);
    QFETCH(QString, expected);
    UploadOptions options;
    options.url = url;
    QString why;
    const std::optional<TusConnection> connection = uploadConnection(options, token, &why);
    if (expected.startsWith(u'!')) {
        QVERIFY(!connection);
        QVERIFY2(why.startsWith(expected.mid(1)), qPrintable(why));
        QVERIFY2(!why.contains(u"T0k-3n"_s) && !why.contains(u"Pa55word"_s), qPrintable(why));
        return;
    }
    QVERIFY2(connection, qPrintable(why));
    QCOMPARE(QString::fromUtf8(connection->endpoint.toEncoded()), expected);
    QCOMPARE(connection->token, token);
    QCOMPARE(connection->password, QByteArray(url.contains(u"Pa55word"_s) ? "Pa55word" : ""));
    if (!token.isEmpty() || !connection->password.isEmpty())
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

QTEST_GUILESS_MAIN(TestDelivery)
#include "tst_delivery.moc"
