// The package writer and its parts, on real files, with the archives read back by unzip, 7-Zip and
// Python's zipfile.
#include "components/zip/Compressors.h"
#include "components/zip/SecretMask.h"
#include "components/zip/ZipWriter.h"
#include "support/ArchiveCheck.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <zlib.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

// Each add as "<s><k> <source>": s to include subfolders, k to keep folder paths, "-" for neither.
bool addAll(ZipWriter& zip, const QStringList& adds)
{
    for (const QString& add : adds)
        if (!zip.Add(add.mid(3), add.at(0) == QLatin1Char('s'), add.at(1) == QLatin1Char('k'), QString()))
            return false;
    return true;
}

void touch(const QString& path, qint64 seconds)
{
    const utimbuf times{seconds, seconds};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

QByteArray noise(int bytes, quint32 seed)
{
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(out.data()), bytes / 4);
    return out;
}

QByteArray inflateRaw(const Bytes& stream, qsizetype expected)
{
    QByteArray out(expected + 16, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray("not a complete stream");
}

QStringList filesIn(const QString& folder)
{
    QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    files.sort();
    return files;
}

} // namespace

class TestZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void masksSecrets_data();
    void masksSecrets();
    void whatAnAddPacks_data();
    void whatAnAddPacks();
    void chunksJoinIntoOneStream();
    void contentModesTimesWhateverTheWorkers();
    void fileSwappedForAFolderWhileBeingPacked();
    void commentPastTheZipLimit();
    void packageIsCompleteOrNotThere();
};

void TestZipWriter::masksSecrets_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("masked");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("toTheEnd"); // the text that follows is masked too
    const auto row = [](const char* name, const QByteArray& text, const QByteArray& masked, int count,
                        bool toTheEnd = false) {
        QTest::newRow(name) << text << masked << count << toTheEnd;
    };
    row("INI", "[db]\r\nPassword=Hunter2!\r\npassword = my pass phrase\r\nUser=ann\r\n",
        "[db]\r\nPassword=********\r\npassword = ********\r\nUser=ann\r\n", 2);
    row("not secrets: other names, empty values, true/false/null",
        "PasswordPolicy=Strict\nTokenLifetime=3600\nPassword=\nRequirePassword=true\n\"token\": null,\n",
        "PasswordPolicy=Strict\nTokenLifetime=3600\nPassword=\nRequirePassword=true\n\"token\": null,\n", 0);
    row("JSON",
        R"({"Db": {"Password": "Hun\"ter2", "port": 5432}, "api_key":"k-1", "pin_pwd": 1234, "u": 1})",
        R"({"Db": {"Password": "********", "port": 5432}, "api_key":"********", "pin_pwd": ********, "u": 1})",
        3);
    row("YAML and env", "db:\n  password: Hunter2!\n  host: db1\nexport DB_PASSWORD='p@ss;word'\n",
        "db:\n  password: ********\n  host: db1\nexport DB_PASSWORD='********'\n", 2);
    row("XML elements and attributes",
        "<Password>Hunter2!</Password><ns:ClientSecret enc=\"no\">\n  s3\n</ns:ClientSecret>"
        "<user password='x1' "
        "name=\"ann\"/><secret><![CDATA[a<b]]></secret><PasswordPolicy>Strict</PasswordPolicy>",
        "<Password>********</Password><ns:ClientSecret enc=\"no\">\n  ********\n</ns:ClientSecret>"
        "<user password='********' "
        "name=\"ann\"/><secret><![CDATA[********]]></secret><PasswordPolicy>Strict</PasswordPolicy>",
        4);
    row(".config settings and connection strings",
        "<add key=\"DbPassword\" value=\"Hunter2!\" />\n<add key=\"Theme\" value=\"Dark\" />\n"
        "<add name=\"Main\" connectionString=\"Server=db;User Id=sa;Password=Hunter2!;Database=Orders\" />\n"
        "<setting name=\"ApiKey\" "
        "serializeAs=\"String\">\n<value>abc</value>\n</setting>\n<value>shown</value>\n"
        "Conn=Server=db;Pwd=abc;Database=x\n",
        "<add key=\"DbPassword\" value=\"********\" />\n<add key=\"Theme\" value=\"Dark\" />\n"
        "<add name=\"Main\" connectionString=\"Server=db;User Id=sa;Password=********;Database=Orders\" />\n"
        "<setting name=\"ApiKey\" "
        "serializeAs=\"String\">\n<value>********</value>\n</setting>\n<value>shown</value>\n"
        "Conn=Server=db;Pwd=********;Database=x\n",
        4);
    row("log lines, bearer tokens, URL passwords",
        "2026-12-01 10:00:01 login user=ann password=Hunter2! from 10.0.0.1\r\n"
        "sent as Bearer eyJhbGciOi.J9x-y_z= by agent\r\nAuthorization: Basic YW5uOmh1bnRlcjI=\r\n"
        "db=postgres://app:Hunter2@db:5432/orders\r\n",
        "2026-12-01 10:00:01 login user=ann password=********\r\n"
        "sent as Bearer ******** by agent\r\nAuthorization: ********\r\n"
        "db=postgres://app:********@db:5432/orders\r\n",
        4);
    row("private keys, also in a JSON string; certificates stay",
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAAAA\n-----END RSA PRIVATE KEY-----\n"
        "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
        R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"})",
        "-----BEGIN RSA PRIVATE KEY-----\n********\n-----END RSA PRIVATE KEY-----\n"
        "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
        R"({"private_key": "-----BEGIN PRIVATE KEY-----\n********\n-----END PRIVATE KEY-----\n"})",
        2);
    row("a private key to the end of the file", "-----BEGIN EC PRIVATE KEY-----\r\nAAAA\r\nBBBB",
        "-----BEGIN EC PRIVATE KEY-----\r\n********\r\n", 1, true);
    row("a value longer than a chunk", "secret=" + QByteArray(600000, 'x') + "\nnext\n",
        "secret=********\nnext\n", 1);
}

// The masked text, whole and cut in two at every byte: the same wherever the cut falls, in the
// middle of a key, a value or a private key's end mark.
void TestZipWriter::masksSecrets()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, masked);
    QFETCH(int, count);
    QFETCH(bool, toTheEnd);
    // Text around, so that the cuts that matter fall in the row's text: each call holds back its end.
    const QByteArray around = QByteArray("a log line\n").repeated(40);
    text = around + text + around;
    const auto data = reinterpret_cast<const unsigned char*>(text.constData());
    const auto size = static_cast<size_t>(text.size());
    const size_t step = size > 10000 ? 4099 : 1;
    for (size_t cut = 0; cut <= size; cut += step) {
        SecretMask mask;
        Bytes out;
        mask.Feed(data, cut, false, out);
        mask.Feed(data + cut, size - cut, true, out);
        const QByteArray got(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
        if (got != around + masked + (toTheEnd ? QByteArray() : around) || mask.Masked() != count)
            QFAIL(qPrintable(QStringLiteral("cut at %1 (%2 masked):\n").arg(cut).arg(mask.Masked()) +
                             QString::fromUtf8(got.mid(around.size(), 2000))));
    }
}

void TestZipWriter::whatAnAddPacks_data()
{
    QTest::addColumn<QStringList>("adds");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("comment");
    const QString notThere = QStringLiteral("C:\\TESS\\LOGS\\dangling.log: No such file or directory");
    const QString pipe = QStringLiteral("C:\\TESS\\LOGS\\pipe.log: not a regular file");
    QTest::newRow("pattern with subfolders: hidden files, no links to folders, no pipes")
        << QStringList{QStringLiteral("sk C:\\TESS\\LOGS\\*.*")}
        << QStringList{QStringLiteral("C/Tess/Logs/.hidden.log"), QStringLiteral("C/Tess/Logs/a.log"),
                       QStringLiteral("C/Tess/Logs/z.txt"), QStringLiteral("C/Tess/Logs/Old/b.log"),
                       QStringLiteral("C/Tess/Logs/Old/Deeper/c.txt")}
        << notThere + QLatin1Char('\n') + pipe;
    QTest::newRow("pattern without folder paths")
        << QStringList{QStringLiteral("-- c:\\tess\\logs\\*.LOG")}
        << QStringList{QStringLiteral(".hidden.log"), QStringLiteral("a.log")}
        << QStringLiteral("c:\\tess\\logs\\dangling.log: No such file or directory\n"
                          "c:\\tess\\logs\\pipe.log: not a regular file");
    QTest::newRow("named files; a name already packed is passed over")
        << QStringList{QStringLiteral("-k C:\\APP\\ORDERS.TSD6"), QStringLiteral("-k c:\\app\\orders.tsd6"),
                       QStringLiteral("-k C:\\APP\\PIPE.TSD6"),
                       QStringLiteral("-- C:\\TESS\\LOGS\\OLD\\B.LOG"),
                       QStringLiteral("s- C:\\TESS\\LOGS\\B.*")}
        << QStringList{QStringLiteral("C/App/ORDERS.TSD6"), QStringLiteral("b.log")}
        << QStringLiteral("C:\\APP\\PIPE.TSD6: not a regular file");
    QTest::newRow("sources that add nothing") << QStringList{QStringLiteral("sk C:\\TESS\\MISSING.LOG"),
                                                             QStringLiteral("sk C:\\TESS"),
                                                             QStringLiteral("sk C:\\TESS\\"),
                                                             QStringLiteral("sk C:\\TESS\\*.CONFIG"),
                                                             QStringLiteral("sk C:\\NOWHERE\\*.*"),
                                                             QStringLiteral("sk Q:\\X.LOG"),
                                                             QStringLiteral("sk ")}
                                              << QStringList() << QString();
}

void TestZipWriter::whatAnAddPacks()
{
    QFETCH(QStringList, adds);
    QFETCH(QStringList, names);
    QFETCH(QString, comment);
    TestEnvironment env;
    for (const char* file :
         {"Tess/Logs/a.log", "Tess/Logs/.hidden.log", "Tess/Logs/z.txt", "Tess/Logs/Old/b.log",
          "Tess/Logs/Old/Deeper/c.txt", "Elsewhere/secret.log", "App/ORDERS.TSD6"})
        env.write(QStringLiteral("c/") + QLatin1String(file), file);
    const QString c = env.driveC();
    QVERIFY(QFile::link(c + QStringLiteral("/Elsewhere"), c + QStringLiteral("/Tess/Logs/Link")));
    QVERIFY(QFile::link(c + QStringLiteral("/Tess/Logs"), c + QStringLiteral("/Tess/Logs/Loop")));
    QVERIFY(QFile::link(c + QStringLiteral("/gone.log"), c + QStringLiteral("/Tess/Logs/dangling.log")));
    for (const char* fifo : {"/Tess/Logs/pipe.log", "/App/PIPE.TSD6"})
        QCOMPARE(::mkfifo(QFile::encodeName(c + QLatin1String(fifo)).constData(), 0600), 0);

    ZipWriter zip;
    QVERIFY(zip.SetArchivePath(QStringLiteral("C:\\OUT.ZIP")));
    QVERIFY2(addAll(zip, adds), qPrintable(zip.LastError()));
    QVERIFY(zip.Finish());
    const ArchiveReport report = CheckArchive(c + QStringLiteral("/OUT.ZIP"));
    QVERIFY2(report.valid(), qPrintable(report.details));
    QCOMPARE(report.names, names);
    QCOMPARE(report.comment, comment);
}

// Chunks encoded on their own (compressed, or in stored blocks), then the final block: one stream.
void TestZipWriter::chunksJoinIntoOneStream()
{
    QByteArray text;
    for (int i = 0; text.size() < (1 << 20); ++i)
        text += "2026-12-04 order=" + QByteArray::number(qint64(i) * 7919 % 100003) + "\r\n";
    const QByteArray parts[] = {text,        noise(70000, 3), QByteArray(), text.left(12345),
                                "abcabcabc", noise(300, 5)};
    Bytes joined;
    QByteArray whole;
    for (const QByteArray& part : parts) {
        Bytes stream;
        Compressors::EncodeChunk(reinterpret_cast<const unsigned char*>(part.constData()),
                                 static_cast<size_t>(part.size()), stream);
        QVERIFY(stream.size() <= static_cast<size_t>(part.size()) + 5 * (part.size() / 65535 + 1));
        joined.insert(joined.end(), stream.begin(), stream.end());
        whole += part;
    }
    joined.insert(joined.end(), std::begin(Compressors::kFinalBlock), std::end(Compressors::kFinalBlock));
    QCOMPARE(inflateRaw(joined, whole.size()), whole);
}

// Contents read back, large files in chunks, stored what does not compress, each entry made by Unix
// with its mode, a UTF-8 name and its time clamped to the DOS range; and the same archive, byte for
// byte, whatever the number of workers.
void TestZipWriter::contentModesTimesWhateverTheWorkers()
{
    TestEnvironment env;
    QByteArray text;
    for (int i = 0; text.size() < (3 << 20) + 12345; ++i) // several chunks and a part
        text += "line " + QByteArray::number(qint64(i) * 7919 % 100003) + "\n";
    struct File
    {
        const char* name;
        QByteArray content;
        int mode;
        QDateTime time;
        int method;
        const char* shown;
    };
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 37, 42));
    const File files[] = {
        {"big.txt", text, 0640, stamp, 8, "2024-02-29 13:37:42"}, // named: read by the adding thread
        {"empty.txt", QByteArray(), 0644, stamp, 0, "2024-02-29 13:37:42"},
        {"noise.bin", noise(3 << 20, 1), 0600, stamp, 8, "2024-02-29 13:37:42"}, // chunks in stored blocks
        {"small-noise.bin", noise(70000, 2), 0644, stamp, 0, "2024-02-29 13:37:42"},
        {"run.sh", "#!/bin/sh\n", 0755, stamp, 0, "2024-02-29 13:37:42"},
        {"Überwachung €.log", text.left(5000), 0644, QDateTime::fromSecsSinceEpoch(0), 8,
         "1980-01-01 00:00:00"},
        {"future.log", text.left(100), 0644, QDateTime(QDate(2108, 6, 1), QTime(12, 0)), 8,
         "2107-12-31 23:59:58"},
    };
    for (const File& f : files) {
        const QString path = env.write(QStringLiteral("c/Data/") + QString::fromUtf8(f.name), f.content);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(f.mode)), 0);
        touch(path, f.time.toSecsSinceEpoch());
    }
    for (int i = 0; i < 300; ++i) // more than one job's worth of small files
        env.write(QStringLiteral("c/Data/Many/%1.config").arg(i), text.mid(i * 97, 200 + i));
    QByteArrayList archives;
    for (const int workers : {1, 2, 5}) {
        ZipWriter zip(workers);
        QVERIFY(zip.SetArchivePath(QStringLiteral("C:\\OUT.ZIP")));
        QVERIFY(addAll(zip, {QStringLiteral("-k C:\\DATA\\BIG.TXT"), QStringLiteral("sk C:\\DATA\\*.*")}));
        QVERIFY(zip.Finish());
        QFile f(env.driveC() + QStringLiteral("/OUT.ZIP"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        archives.append(f.readAll());
    }
    QVERIFY(archives[0] == archives[1] && archives[0] == archives[2]);
    const ArchiveReport report = CheckArchive(env.driveC() + QStringLiteral("/OUT.ZIP"));
    QVERIFY2(report.valid(), qPrintable(report.details));
    QCOMPARE(report.entries.size(), static_cast<qsizetype>(std::size(files)) + 300);
    for (const File& f : files) {
        const ArchiveEntry& e =
            report.entries.at(report.names.indexOf(QStringLiteral("C/Data/") + QString::fromUtf8(f.name)));
        QCOMPARE(e.sha256, QCryptographicHash::hash(f.content, QCryptographicHash::Sha256).toHex());
        QCOMPARE(e.mode, S_IFREG | f.mode);
        QCOMPARE(e.madeBy, 3);
        QVERIFY(e.utf8);
        QCOMPARE(e.method, f.method);
        QCOMPARE(e.modified, QLatin1String(f.shown));
    }
}

// A file that becomes a folder and back while packages are made of it: packed as read, or listed
// as left out; never a crash or a broken archive.
void TestZipWriter::fileSwappedForAFolderWhileBeingPacked()
{
    TestEnvironment env;
    const QByteArray file = QFile::encodeName(env.write(QStringLiteral("c/Logs/flip.log"), "a file\n"));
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
        ZipWriter zip(2);
        QVERIFY(zip.SetArchivePath(QStringLiteral("C:\\R%1.ZIP").arg(round)));
        QVERIFY(addAll(zip, {QStringLiteral("-k C:\\LOGS\\*.LOG"), QStringLiteral("-- C:\\LOGS\\FLIP.LOG")}));
        QVERIFY(zip.Finish());
    }
    stop = true;
    flipper.join();
    for (int round = 0; round < 40; round += 13) {
        const ArchiveReport report = CheckArchive(env.driveC() + QStringLiteral("/R%1.ZIP").arg(round));
        QVERIFY2(report.valid(), qPrintable(report.details));
        for (const ArchiveEntry& e : report.entries) // as it was read, or just made
            QVERIFY(e.size == 0 || e.size == 7);
    }
}

void TestZipWriter::commentPastTheZipLimit()
{
    TestEnvironment env;
    const QString logs = env.makeFolder(QStringLiteral("c/Logs"));
    const int pipes = 1200;
    for (int i = 0; i < pipes; ++i) {
        const QString name =
            QStringLiteral("/%1-a-pipe-with-a-long-name-that-fills-the-comment.log").arg(i, 4);
        QCOMPARE(::mkfifo(QFile::encodeName(logs + name).constData(), 0600), 0);
    }
    ZipWriter zip;
    QVERIFY(zip.SetArchivePath(QStringLiteral("C:\\OUT.ZIP")));
    QVERIFY(zip.Add(QStringLiteral("C:\\LOGS\\*.LOG"), false, true, QString()));
    QVERIFY(zip.Finish());
    const ArchiveReport report = CheckArchive(env.driveC() + QStringLiteral("/OUT.ZIP"));
    QVERIFY2(report.valid(), qPrintable(report.details));
    const QStringList lines = report.comment.split(QLatin1Char('\n'));
    QVERIFY(report.comment.toUtf8().size() <= 65535);
    const qsizetype listed = lines.size() - 1;
    QVERIFY(listed > 100);
    QCOMPARE(lines.last(), QStringLiteral("... and %1 more not listed").arg(pipes - listed));
    QVERIFY(lines.at(listed - 1).endsWith(QLatin1String("-the-comment.log: not a regular file")));
}

// The package is complete or not there: a dropped writer, a missing folder, a package path that
// names a file to pack and a disk that takes no more (here the file-size limit) leave the folder
// as it was.
void TestZipWriter::packageIsCompleteOrNotThere()
{
    TestEnvironment env;
    const QString out = env.makeFolder(QStringLiteral("c/Out"));
    env.write(QStringLiteral("c/Logs/today.log"), noise(1 << 20, 7));
    env.write(QStringLiteral("c/Out/package.zip"), "the previous package");
    {
        ZipWriter dropped; // before Finish, as a failing build drops it
        QVERIFY(dropped.SetArchivePath(QStringLiteral("C:\\OUT\\PACKAGE.ZIP")));
        QVERIFY(dropped.Add(QStringLiteral("C:\\LOGS\\*.*"), false, true, QString()));
    }
    ZipWriter zip;
    QVERIFY(!zip.SetArchivePath(QStringLiteral("C:\\NO\\SUCH\\OUT.ZIP")));
    QCOMPARE(zip.LastError(),
             QStringLiteral("The folder of the package does not exist: C:\\NO\\SUCH\\OUT.ZIP"));
    QVERIFY(zip.SetArchivePath(QStringLiteral("C:\\LOGS\\TODAY.LOG")));
    QVERIFY(!zip.Add(QStringLiteral("C:\\LOGS\\*.*"), false, true, QString()));
    QCOMPARE(zip.LastError(),
             QStringLiteral("The package path names a file that goes into the package: C:\\LOGS\\today.log"));
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small{64 * 1024, old.rlim_max};
    std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = zip.SetArchivePath(QStringLiteral("C:\\OUT\\FULL.ZIP")) &&
                         zip.Add(QStringLiteral("C:\\LOGS\\*.*"), false, true, QString()) && zip.Finish();
    ::setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!written);
    QCOMPARE(zip.LastError(), QStringLiteral("Cannot write the package: File too large"));
    QCOMPARE(filesIn(env.driveC()), (QStringList{QStringLiteral("Logs"), QStringLiteral("Out")}));
    QCOMPARE(filesIn(env.driveC() + QStringLiteral("/Logs")), QStringList{QStringLiteral("today.log")});
    QCOMPARE(filesIn(out), QStringList{QStringLiteral("package.zip")});
    QFile previous(out + QStringLiteral("/package.zip"));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), QByteArray("the previous package"));
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
