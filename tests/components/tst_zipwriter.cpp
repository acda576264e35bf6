// The package writer and its parts, on real files, with the archives read back by unzip, 7-Zip and
// Python's zipfile.
#include "components/zip/Compressors.h"
#include "components/zip/FileChoice.h"
#include "components/zip/SecretMask.h"
#include "components/zip/SourceCollector.h"
#include "components/zip/TextMasker.h"
#include "components/zip/ZipWriter.h"
#include "support/ArchiveCheck.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

// Packs the adds into C:\<name>; the package's host path, or why it was not written. Each add is
// "<s><k> <source>": s to include subfolders, k to keep folder paths, "-" for neither.
QString pack(const TestEnvironment& env, const QStringList& adds, int workers = WorkerPool::defaultSize(),
             const QString& name = u"OUT.ZIP"_s)
{
    ZipWriter zip(workers);
    bool ok = zip.setArchivePath(u"C:\\"_s + name);
    for (const QString& add : adds)
        ok = ok && zip.add(add.mid(3), add.at(0) == u's', add.at(1) == u'k', QString());
    return ok && zip.finish() ? env.driveC() + u'/' + name : u"not written: "_s + zip.lastError();
}

} // namespace

class TestZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masksSecrets_data();
    void masksSecrets();
    void masksJsonAsJson_data();
    void masksJsonAsJson();
    void whatAnAddPacks_data();
    void whatAnAddPacks();
    void walkNeverFollowsWhatIsSwappedIn_data();
    void walkNeverFollowsWhatIsSwappedIn();
    void chunksGrowOnlyByStoredBlockHeaders();
    void contentModesTimesWhateverTheWorkers();
    void fileSwappedForAFolderWhileBeingPacked();
    void commentPastTheZipLimit();
    void droppedWriterKeepsThePreviousPackage();
    void textInItsOwnEncoding_data();
    void textInItsOwnEncoding();
    void namesAsPlaceholders_data();
    void namesAsPlaceholders();
    void choosesByAgeAndBudget_data();
    void choosesByAgeAndBudget();
};

void TestZipWriter::masksSecrets_data()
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
void TestZipWriter::masksSecrets()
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

void TestZipWriter::masksJsonAsJson_data()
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
void TestZipWriter::masksJsonAsJson()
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

void TestZipWriter::whatAnAddPacks_data()
{
    QTest::addColumn<QStringList>("adds");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("comment");
    const auto row = [](const char* name, const QStringList& adds, const QStringList& names,
                        const QStringList& comment) { QTest::newRow(name) << adds << names << comment; };
    // Every link in a walked folder is named and left alone; a name that a reader could split or
    // drop is one entry component, percent-encoded.
    row("pattern with subfolders: hidden files, no links, no pipes", {"sk C:\\TESS\\LOGS\\*.*"},
        {"C/Tess/Logs/..%255C..%255Cx%2525.log", "C/Tess/Logs/..%5C..%5Cx%25.log", "C/Tess/Logs/.hidden.log",
         "C/Tess/Logs/a.log", "C/Tess/Logs/dots%2E%20%2E", "C/Tess/Logs/z.txt", "C/Tess/Logs/Old/b.log",
         "C/Tess/Logs/Old/Deeper/c.txt"},
        {"C:\\TESS\\LOGS\\dangling.log: symbolic link, not followed",
         "C:\\TESS\\LOGS\\Link: symbolic link, not followed",
         "C:\\TESS\\LOGS\\Loop: symbolic link, not followed",
         "C:\\TESS\\LOGS\\nl%0Aname.log: symbolic link, not followed",
         "C:\\TESS\\LOGS\\pipe.log: not a regular file",
         "C:\\TESS\\LOGS\\secret.log: symbolic link, not followed"});
    row("pattern without folder paths", {"-- c:\\tess\\logs\\*.LOG"},
        {"..%255C..%255Cx%2525.log", "..%5C..%5Cx%25.log", ".hidden.log", "a.log"},
        {"c:\\tess\\logs\\dangling.log: symbolic link, not followed",
         "c:\\tess\\logs\\nl%0Aname.log: symbolic link, not followed",
         "c:\\tess\\logs\\pipe.log: not a regular file",
         "c:\\tess\\logs\\secret.log: symbolic link, not followed"});
    row("named files; a name already packed is passed over",
        {"-k C:\\APP\\ORDERS.TSD6", "-k c:\\app\\orders.tsd6", "-k C:\\APP\\PIPE.TSD6",
         "-- C:\\TESS\\LOGS\\OLD\\B.LOG", "s- C:\\TESS\\LOGS\\B.*"},
        {"C/App/ORDERS.TSD6", "b.log"}, {"C:\\APP\\PIPE.TSD6: not a regular file"});
    row("sources that add nothing",
        {"sk C:\\TESS\\MISSING.LOG", "sk C:\\TESS", "sk C:\\TESS\\", "sk C:\\TESS\\*.CONFIG",
         "sk C:\\NOWHERE\\*.*", "sk Q:\\X.LOG", "sk "},
        {}, {});
}

void TestZipWriter::whatAnAddPacks()
{
    QFETCH(QStringList, adds);
    QFETCH(QStringList, names);
    QFETCH(QStringList, comment);
    TestEnvironment env;
    for (const char* file :
         {"Tess/Logs/a.log", "Tess/Logs/.hidden.log", "Tess/Logs/z.txt", "Tess/Logs/Old/b.log",
          "Tess/Logs/Old/Deeper/c.txt", "Elsewhere/secret.log", "App/ORDERS.TSD6", "Tess/Logs/..\\..\\x%.log",
          "Tess/Logs/..%5C..%5Cx%25.log", "Tess/Logs/dots. ."})
        env.write(u"c/"_s + QLatin1String(file), file);
    const QString c = env.driveC();
    QVERIFY(QFile::link(c + u"/Elsewhere"_s, c + u"/Tess/Logs/Link"_s));
    QVERIFY(QFile::link(c + u"/Tess/Logs"_s, c + u"/Tess/Logs/Loop"_s));
    QVERIFY(QFile::link(c + u"/gone.log"_s, c + u"/Tess/Logs/dangling.log"_s));
    QVERIFY(QFile::link(c + u"/Elsewhere/secret.log"_s, c + u"/Tess/Logs/secret.log"_s));
    QVERIFY(QFile::link(c + u"/gone.log"_s, c + u"/Tess/Logs/nl\nname.log"_s));
    for (const char* fifo : {"/Tess/Logs/pipe.log", "/App/PIPE.TSD6"})
        QCOMPARE(::mkfifo(QFile::encodeName(c + QLatin1String(fifo)).constData(), 0600), 0);

    const ArchiveReport report = checkArchive(pack(env, adds));
    QVERIFY2(report.valid(), qPrintable(report.details));
    QCOMPARE(report.names, names);
    QCOMPARE(report.comment, comment.join(u'\n'));
}

void TestZipWriter::walkNeverFollowsWhatIsSwappedIn_data()
{
    QTest::addColumn<QString>("swap"); // what takes the subfolder's place once its folder is listed
    QTest::addColumn<QString>("reason");
    QTest::newRow("a link to a folder elsewhere") << u"link"_s << u"symbolic link, not followed"_s;
    QTest::newRow("another folder") << u"folder"_s << u"replaced while the package was built"_s;
}

// A subfolder swapped for something else between its folder's listing and its own opening is named
// with the reason, and nothing of what took its place is read.
void TestZipWriter::walkNeverFollowsWhatIsSwappedIn()
{
    QFETCH(QString, swap);
    QFETCH(QString, reason);
    TestEnvironment env;
    for (const char* file : {"Logs/a.log", "Logs/Sub/b.log", "Secret/shadow"})
        env.write(u"c/"_s + QLatin1String(file), file);
    const QString c = env.driveC();
    int ticks = 0;
    const auto tick = [&] {
        if (++ticks != 2)
            return; // the second tick comes just before the subfolder is opened
        QVERIFY(QDir(c).rename(u"Logs/Sub"_s, u"Moved"_s));
        QVERIFY(swap == u"link"_s ? QFile::link(c + u"/Secret"_s, c + u"/Logs/Sub"_s)
                                  : QDir(c).rename(u"Secret"_s, u"Logs/Sub"_s));
    };
    const OutputGuard guard({}, {});
    SourceCollector collector(guard, tick);
    QStringList found;
    collector.collect(u"C:\\LOGS\\*.*"_s, true, true, [&](std::vector<Source>&& files) {
        for (const Source& file : files)
            found.append(file.handedPath() + u": "_s + file.skipReason);
    });
    QCOMPARE(found, (QStringList{u"C:\\LOGS\\a.log: "_s, u"C:\\LOGS\\Sub: "_s + reason}));
}

// A chunk never grows by more than 5 bytes in 64 KiB: what deflate would not make smaller goes in
// stored blocks.
void TestZipWriter::chunksGrowOnlyByStoredBlockHeaders()
{
    for (const QByteArray& part : {noise(70000, 3), noise(300, 5), QByteArray("abcabcabc")}) {
        Bytes stream;
        Compressors::encodeChunk(reinterpret_cast<const unsigned char*>(part.constData()),
                                 static_cast<size_t>(part.size()), stream);
        QVERIFY(stream.size() <= static_cast<size_t>(part.size()) + 5 * (part.size() / 65535 + 1));
    }
}

// Contents read back, large files in chunks (deflated, stored, or both, joined into one stream),
// stored what does not compress, each entry with its mode and time; and the same archive, byte for
// byte, whatever the number of workers.
void TestZipWriter::contentModesTimesWhateverTheWorkers()
{
    TestEnvironment env;
    QByteArray text;
    for (int i = 0; text.size() < (3 << 20) + 12345; ++i) // several chunks and a part
        text += "line " + QByteArray::number(qint64(i) * 7919 % 100003) + "\n";
    // name, content, mode, deflated or stored, time (0: the stamp), the DOS time it is stored with
    using File = std::tuple<const char*, QByteArray, int, int, qint64, const char*>;
    const File files[] = {
        {"big.txt", text, 0640, 8, 0, nullptr}, // named: read by the adding thread
        {"empty.txt", QByteArray(), 0644, 0, 86400, "1980-01-01 00:00:00"},
        {"noise.bin", noise(3 << 20, 1), 0600, 8, 4400000000,
         "2107-12-31 23:59:58"}, // chunks in stored blocks
        {"mixed.bin", text.left(600000) + noise(600000, 4) + text.left(300000), 0644, 8, 0,
         nullptr}, // both, joined
        {"small-noise.bin", noise(70000, 2), 0644, 0, 0, nullptr},
        {"run.sh", "#!/bin/sh\n", 0755, 0, 0, nullptr},
        {"Überwachung €.log", text.left(5000), 0644, 8, 0, nullptr},
    };
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 37, 42));
    for (const auto& [name, content, mode, method, time, dos] : files) {
        const QByteArray path = QFile::encodeName(env.write("c/Data/" + QString::fromUtf8(name), content));
        const qint64 at = time != 0 ? time : stamp.toSecsSinceEpoch();
        const utimbuf times{at, at};
        QVERIFY(::chmod(path.constData(), static_cast<mode_t>(mode)) == 0 &&
                ::utime(path.constData(), &times) == 0);
    }
    for (int i = 0; i < 300; ++i) // more than one job's worth of small files
        env.write(u"c/Data/Many/%1.config"_s.arg(i), text.mid(i * 97, 200 + i));
    QByteArrayList archives;
    for (const int workers : {1, 2, 5}) {
        QFile f(pack(env, {"-k C:\\DATA\\BIG.TXT", "sk C:\\DATA\\*.*"}, workers));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        archives.append(f.readAll());
    }
    QVERIFY(archives[0] == archives[1] && archives[0] == archives[2]);
    const ArchiveReport report = checkArchive(env.driveC() + u"/OUT.ZIP"_s);
    QVERIFY2(report.valid(), qPrintable(report.details));
    QCOMPARE(report.entries.size(), static_cast<qsizetype>(std::size(files)) + 300);
    for (const auto& [name, content, mode, method, time, dos] : files) {
        const ArchiveEntry& e = report.entries.at(report.names.indexOf("C/Data/" + QString::fromUtf8(name)));
        QCOMPARE(e.sha256, sha256Hex(content));
        QCOMPARE(e.mode, S_IFREG | mode);
        QCOMPARE(e.method, method);
        QCOMPARE(e.modified, dos ? QString::fromLatin1(dos) : stamp.toString(u"yyyy-MM-dd hh:mm:ss"_s));
    }
}

// A file that becomes a folder and back while packages are made of it: packed as read, or listed
// as left out; never a crash or a broken archive.
void TestZipWriter::fileSwappedForAFolderWhileBeingPacked()
{
    TestEnvironment env;
    const QByteArray file = QFile::encodeName(env.write(u"c/Logs/flip.log"_s, "a file\n"));
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop) {
            ::unlink(file.constData());
            ::mkdir(file.constData(), 0755);
            ::rmdir(file.constData());
            QFile f(QFile::decodeName(file));
            f.open(QIODevice::WriteOnly) && f.write("a file\n");
        }
    });
    for (int round = 0; round < 40; ++round) {
        const QString archive =
            pack(env, {"-k C:\\LOGS\\*.LOG", "-- C:\\LOGS\\FLIP.LOG"}, 2, u"R%1.ZIP"_s.arg(round));
        QVERIFY2(QFile::exists(archive), qPrintable(archive));
    }
    stop = true;
    flipper.join();
    for (int round = 0; round < 40; round += 13) {
        const ArchiveReport report = checkArchive(env.driveC() + u"/R%1.ZIP"_s.arg(round));
        QVERIFY2(report.valid(), qPrintable(report.details));
        for (const ArchiveEntry& e : report.entries) // as it was read, or just made
            QVERIFY(e.size == 0 || e.size == 7);
    }
}

void TestZipWriter::commentPastTheZipLimit()
{
    TestEnvironment env;
    const QString logs = env.makeFolder(u"c/Logs"_s);
    const QString config = env.makeFolder(u"c/Config"_s);
    const int budgeted = 1200; // left out on purpose, listed before the pipes are found
    const int pipes = 200;     // left out for a fault
    const QString longName = u"/%1-a-file-with-a-long-name-that-fills-the-comment.log"_s;
    for (int i = 0; i < budgeted; ++i)
        env.write(u"c/Logs"_s + longName.arg(i, 4), "x");
    for (int i = 0; i < pipes; ++i)
        QCOMPARE(::mkfifo(QFile::encodeName(config + longName.arg(i, 4)).constData(), 0600), 0);
    ZipWriter zip;
    QVERIFY(zip.setArchivePath(u"C:\\OUT.ZIP"_s));
    zip.setAddRules({.budget = 0, .overBudget = u"log budget of 0 B reached"_s});
    QVERIFY(zip.add(u"C:\\LOGS\\*.LOG"_s, false, true, QString()));
    zip.setAddRules({});
    QVERIFY(zip.add(u"C:\\CONFIG\\*.LOG"_s, false, true, QString()));
    QVERIFY(zip.finish());
    const ArchiveReport report = checkArchive(env.driveC() + u"/OUT.ZIP"_s);
    QVERIFY2(report.valid(), qPrintable(report.details));
    const QStringList lines = report.comment.split(u'\n');
    QVERIFY(report.comment.toUtf8().size() <= 65535);
    const qsizetype listed = lines.size() - 1;
    QVERIFY(listed > pipes);
    // Every file that could not be packed is there, ahead of those left out on purpose.
    QVERIFY(lines.at(pipes - 1).endsWith(u"-the-comment.log: not a regular file"_s));
    QVERIFY(lines.at(pipes).endsWith(u"-the-comment.log: log budget of 0 B reached"_s));
    QCOMPARE(lines.last(), u"... and %1 more not listed"_s.arg(budgeted + pipes - listed));
}

// A writer dropped before finish, as a failing build drops it, leaves the package it would have
// replaced as it was.
void TestZipWriter::droppedWriterKeepsThePreviousPackage()
{
    TestEnvironment env;
    env.write(u"c/Logs/today.log"_s, noise(1 << 20, 7));
    QFile previous(env.write(u"c/Out/package.zip"_s, "the previous package"));
    {
        ZipWriter dropped;
        QVERIFY(dropped.setArchivePath(u"C:\\OUT\\PACKAGE.ZIP"_s));
        QVERIFY(dropped.add(u"C:\\LOGS\\*.*"_s, false, true, QString()));
    }
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), QByteArray("the previous package"));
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

void TestZipWriter::textInItsOwnEncoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output"); // empty: the input as it is, not checked
    QTest::addColumn<QString>("encoding");  // as REDACTED.TXT names it
    const QString secret = u"a line\r\npassword=Hunter2\r\nsurrogates \U0001F600 end\r\n"_s;
    const QString hidden = QString(secret).replace(u"Hunter2"_s, u"********"_s);
    for (const char* form : {"16le+bom", "16le", "16be+bom", "16be"})
        QTest::newRow(form) << encoded(secret, QLatin1String(form)) << encoded(hidden, QLatin1String(form))
                            << (QLatin1String(form).startsWith(QLatin1String("16le")) ? u"UTF-16 LE"_s
                                                                                      : u"UTF-16 BE"_s);
    const QByteArray lone("\x00\xd8", 2); // a high surrogate with no low one after it
    QTest::newRow("UTF-16 with a lone surrogate and a last odd byte")
        << lone + encoded(u"\npassword=ab"_s, u"16le"_s) + "\x41"
        << lone + encoded(u"\npassword=********"_s, u"16le"_s) + "\x41" << u"UTF-16 LE"_s;
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xef\xbb\xbfpwd=s\xc3\xa9"
                                                                "cret\n")
                                                  << QByteArray("\xef\xbb\xbfpwd=********\n") << QString();
    QTest::newRow("Latin-1") << QByteArray("pwd=caf\xe9\nend\n") << QByteArray("pwd=********\nend\n")
                             << QString();
    QTest::newRow("a log padded with NULs after a crash")
        << QByteArray("token=abc\n") + QByteArray(5000, '\0')
        << QByteArray("token=********\n") + QByteArray(5000, '\0') << QString();
    QTest::newRow("text: one control character in a hundred bytes")
        << QByteArray("\x01") + QByteArray(87, 'x') + " password=x\n"
        << QByteArray("\x01") + QByteArray(87, 'x') + " password=********\n"
        << QString();
    QTest::newRow("binary: two control characters in a hundred bytes")
        << QByteArray("\x01\x02") + QByteArray(86, 'x') + " password=x\n"
        << QByteArray() << QString();
    QTest::newRow("binary: UTF-32") << QByteArray("\xff\xfe\0\0p\0\0\0", 8) << QByteArray() << QString();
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
        QTest::newRow(name) << first + encoded(u"more password=W2\r\n"_s, u"16le"_s)
                            << first.left(first.indexOf("=A1") + 1) + "********\r\n" +
                                   encoded(u"more password=********\r\n"_s, u"16le"_s)
                            << decided;
    QTest::newRow("one-byte text of odd length between UTF-16 lines")
        << encoded(u"l password=S1\r\n"_s, u"16le+bom"_s) + "abc\r\n" +
               encoded(u"more password=S2\r\n"_s, u"16le"_s)
        << encoded(u"l password=********\r\n"_s, u"16le+bom"_s) + "abc\r\n" +
               encoded(u"more password=********\r\n"_s, u"16le"_s)
        << u"UTF-16 LE"_s;
    for (const char* signature : {"PK\x03\x04", "\x89PNG\r\n\x1a\n", "BM\x10\0\0\0\0\0\0\0"})
        QTest::newRow(qPrintable(u"binary by its signature: "_s + QString::fromLatin1(signature).left(2)))
            << QByteArray(signature, qsizetype(std::strlen(signature) < 4 ? 10 : std::strlen(signature))) +
                   "stored text password=x\n"
            << QByteArray() << QString();
    QTest::newRow("one-byte lines appended to UTF-16")
        << encoded(secret, u"16le+bom"_s) + "password=Z3\n"
        << encoded(hidden, u"16le+bom"_s) + "password=********\n"
        << u"UTF-16 LE"_s;
    QTest::newRow("the DOS end-of-file mark, a bell, backspace and colours are text")
        << QByteArray("\x07\x08\x1b[31mERROR\x1b[0m\r\nPassword=D6\r\n\x1a")
        << QByteArray("\x07\x08\x1b[31mERROR\x1b[0m\r\nPassword=********\r\n\x1a") << QString();
}

// Text is masked in its own encoding, byte for byte the same where nothing is masked; what is not
// text comes out as it went in, and is not counted as checked.
void TestZipWriter::textInItsOwnEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QString, encoding);
    MaskOutcome outcome;
    QCOMPARE(masked(input, nullptr, outcome), output.isEmpty() ? input : output);
    QCOMPARE(outcome.checked, !output.isEmpty());
    QCOMPARE(encodingName(outcome.encoding), encoding);
}

void TestZipWriter::namesAsPlaceholders_data()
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
void TestZipWriter::namesAsPlaceholders()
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

void TestZipWriter::choosesByAgeAndBudget_data()
{
    QTest::addColumn<QList<int>>("sizes"); // of files a, b, c..., in listing order
    QTest::addColumn<QList<int>>("ages");  // seconds before the day --since names
    QTest::addColumn<int>("budget");       // bytes; 0: none
    QTest::addColumn<QString>("chosen");   // names in the order they go in, then those left out
    QTest::newRow("a file that exactly fills the budget goes in, one byte more stops")
        << QList<int>{100, 50, 51} << QList<int>{-3, -2, -1} << 150 << u"a b | c"_s;
    QTest::newRow("stamped at the start of the day goes in, a second before does not")
        << QList<int>{1, 1, 1} << QList<int>{0, 1, -1} << 0 << u"c a | b"_s;
    QTest::newRow("the budget stops the choice: an older small file is left out too")
        << QList<int>{10, 200, 5} << QList<int>{-1, -2, -3} << 100 << u"c | b a"_s;
}

// The log files go in newest first, those stamped before the day of --since left out, and the
// choice stops at the first file that would pass the budget.
void TestZipWriter::choosesByAgeAndBudget()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, ages);
    QFETCH(int, budget);
    QFETCH(QString, chosen);
    constexpr qint64 kDay = 1'700'000'000;
    std::vector<Source> files;
    for (qsizetype i = 0; i < sizes.size(); ++i)
        files.push_back({.folder = std::make_shared<const SourceFolder>(),
                         .name = QString(QChar(static_cast<char16_t>(u'a' + i))),
                         .size = sizes.at(i),
                         .modified = kDay - ages.at(i)});
    AddRules rules{.notBefore = kDay, .tooOld = u"old"_s};
    if (budget > 0)
        rules = {.budget = budget, .overBudget = u"full"_s};
    QStringList in, out;
    for (const Source& file : chooseNewestFirst(std::move(files), rules))
        (file.skipReason.isEmpty() ? in : out).append(file.name);
    QCOMPARE(in.join(u' ') + u" | "_s + out.join(u' '), chosen);
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
