// The capture item's files: the quick-save settings, time-stamped image and
// raw files with their rewrite of the little-endian formats, names that are
// never reused, and saving the shown frame under a chosen name.
#include "captureframe.h"
#include "logging.h"
#include "mncp.h"
#include "simcapture.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::LogCapture;

namespace {

// The quick-save folder setter takes URL text; the "folder text that is no file URL" row below
// shows that a bare path such as /tmp saves nothing, so tests pass folders through here.
QString folderUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

QStringList filesIn(const QString& path)
{
    // Only regular files count, sorted by name, so a subfolder made inside a temporary folder
    // never shows up as a saved capture.
    return QDir(path).entryList(QDir::Files, QDir::Name);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so a missing file fails a content
    // comparison instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An item set up to quick-save into `dir`.
void prepare(CaptureFrame& item, const QString& dir, int type, int count, const QString& name = "CapturedImage")
{
    // Uses the unchecked property writers, which store any value (see settingRules), so a row can
    // hand in a type such as 7 that the checked setters would refuse.
    item.setQuickSaveDir(folderUrl(dir));
    item.setQuick_save_type(type);
    item.setQuickSaveName(name);
    item.setQuick_save_count(count);
}

// Turns on debug output of the capture category for its lifetime so the item's debug lines reach
// the LogCapture, and turns it off again on destruction; lcCapture() hands out a const category,
// hence the const_cast.
struct DebugLog
{
    DebugLog() { category().setEnabled(QtDebugMsg, true); }
    ~DebugLog() { category().setEnabled(QtDebugMsg, false); }
    static QLoggingCategory& category() { return const_cast<QLoggingCategory&>(lcCapture()); }
    // QStringList::filter matches substrings case-sensitively, so the count is the number of
    // messages that contain the text anywhere.
    int count(const QString& text) const { return log.messages().filter(text).size(); }
    LogCapture log;
};

} // namespace

class TestCaptureFiles : public QObject
{
    Q_OBJECT

private slots:
    void settingRules();
    void quickSavedImages_data();
    void quickSavedImages();
    void rawFiles_data();
    void rawFiles();
    void pendingCountEdgeCases_data();
    void pendingCountEdgeCases();
    void neverOverwritesAFile();
    void namesWithUrlCharacters();
    void saveImageAs();
    void failedSavesAreReported();
    void failedWriteLeavesWhatWasThere();
};

// Checks the setters that the user interface calls: they reject out-of-range values and emit a
// change signal only when the stored value really changes.
void TestCaptureFiles::settingRules()
{
    CaptureFrame item;
    QSignalSpy count(&item, &CaptureFrame::quick_save_countChanged);
    QSignalSpy type(&item, &CaptureFrame::quick_save_typeChanged);
    QSignalSpy dir(&item, &CaptureFrame::quick_save_dirChanged);
    QSignalSpy name(&item, &CaptureFrame::quick_save_nameChanged);

    // A negative count is refused and the stored value stays at its default of 0, so no change
    // signal fires.
    item.setQuickSaveCount(-5);
    QCOMPARE(item.quick_save_count(), 0);
    QCOMPARE(count.count(), 0);
    item.setQuickSaveCount(2);
    item.setQuickSaveCount(2);
    // Setting 2 twice emits once: the second call matches the stored value and is silent.
    QCOMPARE(count.count(), 1);

    // Types 0, 4 and -1 are all ignored; only 1 to 3 are accepted, so the default 1 survives.
    for (int bad : {0, 4, -1})
        item.setQuickSaveType(bad);
    QCOMPARE(item.quick_save_type(), 1);
    item.setQuickSaveType(CaptureFrame::QUICK_SAVE_RAW);
    item.setQuickSaveType(CaptureFrame::QUICK_SAVE_RAW);
    QCOMPARE(item.quick_save_type(), 3);
    QCOMPARE(type.count(), 1);

    // An empty folder and an empty name are both refused, keeping the empty default folder and the
    // name "CapturedImage" without any signal.
    item.setQuickSaveDir(QString());
    item.setQuickSaveName(QString());
    QCOMPARE(item.quick_save_dir(), QString());
    QCOMPARE(item.quick_save_name(), QStringLiteral("CapturedImage"));
    QCOMPARE(dir.count() + name.count(), 0);
    item.setQuickSaveDir(QStringLiteral("file:///x"));
    item.setQuickSaveName(QStringLiteral("Shot"));
    item.setQuickSaveName(QStringLiteral("Shot"));
    QCOMPARE(dir.count(), 1);
    QCOMPARE(name.count(), 1);

    // The property writers store what they are given.
    item.setQuick_save_count(-3);
    item.setQuick_save_type(0);
    item.setQuick_save_name(QString());
    QCOMPARE(item.quick_save_count(), -3);
    QCOMPARE(item.quick_save_type(), 0);
    QCOMPARE(item.quick_save_name(), QString());
}

void TestCaptureFiles::quickSavedImages_data()
{
    // Type 1 saves JPEG and 2 saves BMP; any other value outside the raw type, here 7, falls back
    // to JPEG.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("extension");
    QTest::newRow("jpg") << 1 << ".jpg";
    QTest::newRow("bmp") << 2 << ".bmp";
    QTest::newRow("other types save jpg") << 7 << ".jpg";
}

void TestCaptureFiles::quickSavedImages()
{
    QFETCH(int, type);
    QFETCH(QString, extension);
    QTemporaryDir dir;
    CaptureFrame item;
    prepare(item, dir.path(), type, 1, QStringLiteral("Take"));
    // The spy is attached after prepare(), so it sees only the decrement that the saved frame
    // causes.
    QSignalSpy counted(&item, &CaptureFrame::quick_save_countChanged);
    // Read before the frame arrives; the file's stamp is then compared against it with a 2 s
    // tolerance, because the stamp has whole seconds and the clock may tick over during the save.
    const QDateTime before = QDateTime::currentDateTime();
    // makeFrame takes format, width, height and seed; format 0x0002 at range 1 gives a 40 x 30
    // picture.
    item.receiveFrame(mncpsim::makeFrame(0x0002, 40, 30, 3), 1);
    QCOMPARE(item.quick_save_count(), 0);
    QCOMPARE(counted.count(), 1);

    const QStringList files = filesIn(dir.path());
    QCOMPARE(files.size(), 1);
    // The expected name is the stamp (8 digits, then hours, minutes and seconds joined by
    // underscores), then the quick-save name, then the extension; the trailing backslash in the
    // literal escapes the extension's dot.
    const QRegularExpression pattern(QStringLiteral("^(\\d{8}_\\d{2}_\\d{2}_\\d{2})Take\\") + extension + "$");
    const QRegularExpressionMatch m = pattern.match(files.first());
    QVERIFY2(m.hasMatch(), qPrintable(files.first()));
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_hh_mm_ss"));
    QVERIFY(qAbs(stamp.secsTo(before)) <= 2);

    const QImage saved(dir.filePath(files.first()));
    QCOMPARE(saved.size(), QSize(40, 30));
    // Only the BMP is compared pixel for pixel, since JPEG is lossy; converting brings the file
    // into the item image's premultiplied ARGB format.
    if (type == 2)
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32_Premultiplied), item.image());

    // With the count used up, the next frame is shown but not saved.
    item.receiveFrame(mncpsim::makeFrame(0x0002, 40, 30, 4), 1);
    QCOMPARE(filesIn(dir.path()).size(), 1);

    // Readable by whoever may read any new file there: nothing private to it.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    // A file made in the ordinary way carries whatever permissions the process's umask gives, so
    // the comparison does not depend on any fixed mode.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(QFileInfo(dir.filePath(files.first())).permissions(), QFileInfo(plain).permissions());
}

void TestCaptureFiles::rawFiles_data()
{
    // Each row gives a frame payload and the exact bytes expected in the .raw file written from
    // it.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray be = mncpsim::makeFrame(0x0002, 9, 4, 2);
    QTest::newRow("big-endian words are written as they came") << be << be;
    // A 13-pixel packed row needs three 16-byte blocks, so the stride of 48 is the least this
    // format allows.
    const QByteArray packed = mncpsim::makeFrame(0x0001, 13, 3, 2, 48);
    QTest::newRow("packed 4:2:2 is written as it came") << packed << packed;

    // The worked word: 03 04 10 C0 becomes 01 04 30 00, in both formats;
    // the bytes after the pixel words of a row stay.
    for (int format : {0x0102, 0x0103}) {
        // Arguments: width 1, height 2, seed 0, stride 6, so each row holds one 4-byte word
        // followed by 2 padding bytes, and row r's word begins at 12 + 6r.
        QByteArray in = mncpsim::makeFrame(quint16(format), 1, 2, 0, 6);
        QByteArray out = in;
        for (int row = 0; row < 2; ++row) {
            // Worked through: 03 04 10 C0 is the little-endian word 0xC0100403, which holds 1 at
            // bits 29..20, 1 at 19..10 and 3 at 9..0; swapping the outer fields and clearing bits
            // 31..30 gives 0x00300401, stored as 01 04 30 00.
            in.replace(12 + 6 * row, 4, QByteArray::fromHex("030410c0"));
            out.replace(12 + 6 * row, 4, QByteArray::fromHex("01043000"));
            // Both copies began from the same bytes and only the word was replaced, so this
            // restates that the two padding bytes after each word are expected unchanged.
            out.replace(16 + 6 * row, 2, in.mid(16 + 6 * row, 2));
        }
        // Row names read "0x0102 worked word" and "0x0103 worked word"; %1 is filled to four hex
        // digits.
        QTest::newRow(qPrintable(QStringLiteral("0x%1 worked word").arg(format, 4, 16, QLatin1Char('0'))))
            << in << out;
    }

    // Every word of a generated little-endian frame.
    const QByteArray le = mncpsim::makeFrame(0x0102, 5, 3, 8, 24);
    QByteArray swapped = le;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 5; ++x) {
            char* p = swapped.data() + 12 + 24 * r + 4 * x;
            const quint32 w = qFromLittleEndian<quint32>(p);
            // The expected rewrite swaps the fields at bits 29..20 and 9..0 and keeps 19..10;
            // building the word from three 10-bit fields leaves bits 31..30 clear.
            const quint32 b = (w >> 20) & 0x3FF, g = (w >> 10) & 0x3FF, rr = w & 0x3FF;
            qToLittleEndian<quint32>(rr << 20 | g << 10 | b, p);
        }
    QTest::newRow("every little-endian word, padded rows") << le << swapped;

    // A zero width or height means the rows hold no pixel words, so there is nothing to rewrite
    // and the file must match the payload byte for byte.
    QByteArray noWidth = mncpsim::makeFrame(0x0103, 0, 3, 1, 8);
    QTest::newRow("width 0 is written unchanged") << noWidth << noWidth;
    QByteArray noHeight = mncpsim::makeFrame(0x0102, 3, 0, 1);
    QTest::newRow("height 0 is written unchanged") << noHeight << noHeight;
}

void TestCaptureFiles::rawFiles()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    CaptureFrame item;
    // RAW is quick-save type 3 (checked in settingRules), and the default name from prepare()
    // gives files ending "CapturedImage.raw".
    prepare(item, dir.path(), CaptureFrame::QUICK_SAVE_RAW, 1);
    item.receiveFrame(payload, 2);
    QCOMPARE(item.quick_save_count(), 0);
    const QStringList files = filesIn(dir.path());
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().endsWith(QLatin1String("CapturedImage.raw")));
    // Comparing as hex makes a failure print readable bytes.
    QCOMPARE(readAll(dir.filePath(files.first())).toHex(), expected.toHex());

    // The frame on screen is decoded from the payload as it came.
    CaptureFrame plain;
    // A second item that never saves decodes the same payload, so any byte rewrite done for the
    // file must not reach the picture on screen.
    plain.receiveFrame(payload, 2);
    QCOMPARE(item.image(), plain.image());
}

void TestCaptureFiles::pendingCountEdgeCases_data()
{
    // Rows vary the pending count, type and folder, and give the number of files expected and a
    // piece of text that must appear in a debug message.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("dir"); // "TMP" stands for a writable folder's URL
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("logged");
    // A count of -3 still saves one file, and the count then settles at 0.
    QTest::newRow("negative count still saves") << -3 << 1 << "TMP" << 1 << "save file ";
    QTest::newRow("type 0") << 1 << 0 << "TMP" << 0 << "quick_save type or name or dir is empty ,error";
    QTest::newRow("empty folder") << 1 << 1 << "" << 0 << "quick_save type or name or dir is empty ,error";
    QTest::newRow("folder text that is no file URL") << 1 << 1 << "/tmp" << 0 << "needSave ==   0";
    QTest::newRow("folder that does not exist") << 1 << 2 << "TMP/missing" << 0 << "failed to open ";
    QTest::newRow("raw into a folder that does not exist") << 2 << 3 << "TMP/missing" << 0 << "needSave ==   1";
}

void TestCaptureFiles::pendingCountEdgeCases()
{
    QFETCH(int, count);
    QFETCH(int, type);
    QFETCH(QString, dir);
    QFETCH(int, files);
    QFETCH(QString, logged);
    QTemporaryDir tmp;
    CaptureFrame item;
    // "TMP" is replaced by the temporary folder's path, with the rest appended (for example
    // "TMP/missing" becomes a folder inside it), then made into a URL; any other text is stored as
    // it stands.
    item.setQuick_save_dir(dir.startsWith(QLatin1String("TMP")) ? folderUrl(tmp.path() + dir.mid(3)) : dir);
    item.setQuick_save_type(type);
    item.setQuick_save_count(count);
    // Started after the settings are written, so the messages it counts come from receiveFrame.
    DebugLog log;
    item.receiveFrame(mncpsim::makeFrame(0x0002, 4, 4, 1), 1);
    // Every frame uses up one pending save, even one that is skipped or fails, and the count never
    // drops below 0: 2 becomes 1 and -3 becomes 0.
    QCOMPARE(item.quick_save_count(), qMax(0, count - 1));
    QCOMPARE(filesIn(tmp.path()).size(), files);
    // On failure the message shows every captured line, so a changed log wording is easy to spot.
    QVERIFY2(log.count(logged) >= 1, qPrintable(log.log.messages().join('\n')));
    QVERIFY(!item.image().isNull()); // shown all the same
}

// Files already occupying every stamped name the saves could pick must survive, and the new
// captures must go under numbered names.
void TestCaptureFiles::neverOverwritesAFile()
{
    QTemporaryDir dir;
    // Files already there under the names of this second and the next few.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList existing;
    // Seconds now to now + 3 are covered, so both saves find their plain stamped name already
    // taken even if the clock ticks over.
    for (int s = 0; s < 4; ++s) {
        const QString name = now.addSecs(s).toString(QStringLiteral("yyyyMMdd_hh_mm_ss")) + "Take %2.raw";
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
        existing << name;
    }
    CaptureFrame item;
    // A name that reads like a placeholder stays as typed in the numbered names.
    prepare(item, dir.path(), CaptureFrame::QUICK_SAVE_RAW, 2, QStringLiteral("Take %2"));
    const QByteArray first = mncpsim::makeFrame(0x0002, 3, 3, 1);
    const QByteArray second = mncpsim::makeFrame(0x0002, 3, 3, 2);
    item.receiveFrame(first, 1);
    item.receiveFrame(second, 1);
    QCOMPARE(item.quick_save_count(), 0);

    for (const QString& name : existing)
        QCOMPARE(readAll(dir.filePath(name)), QByteArray("keep"));
    QStringList added = filesIn(dir.path());
    for (const QString& name : existing)
        added.removeAll(name);
    // Exactly two files were added: one per frame, and none replaced an existing one.
    QCOMPARE(added.size(), 2);
    QList<QByteArray> contents;
    for (const QString& name : added) {
        // Each new name is the stamp, the name as typed, an underscore, one or more digits and
        // ".raw".
        QVERIFY2(QRegularExpression("^\\d{8}_\\d{2}_\\d{2}_\\d{2}Take %2_\\d+\\.raw$").match(name).hasMatch(),
                 qPrintable(name));
        contents << readAll(dir.filePath(name));
    }
    // Format 0x0002 raw files are the payload unchanged, so each frame's bytes must be found in
    // one of the new files, in either order.
    QVERIFY(contents.contains(first));
    QVERIFY(contents.contains(second));
}

void TestCaptureFiles::namesWithUrlCharacters()
{
    QTemporaryDir tmp;
    // Spaces, '#', '%' and '?' all mean something in a URL, so the folder has to survive the round
    // trip from path to URL and back.
    const QString folder = tmp.filePath(QStringLiteral("take #1 100% done?"));
    QVERIFY(QDir().mkpath(folder));
    CaptureFrame item;
    prepare(item, folder, CaptureFrame::QUICK_SAVE_BMP, 1, QStringLiteral("a#b%20c?d"));
    item.receiveFrame(mncpsim::makeFrame(0x0103, 6, 2, 5), 0);
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    // The file carries the name exactly as typed, with "%20" kept as three characters rather than
    // turned into a space.
    QVERIFY2(files.first().endsWith(QLatin1String("a#b%20c?d.bmp")), qPrintable(files.first()));
    // Nothing was written into the parent folder, so the folder's path was not cut short on the
    // way.
    QCOMPARE(filesIn(tmp.path()), QStringList());

    // Save as, to a chosen file with the same characters.
    const QString chosen = QDir(folder).filePath(QStringLiteral("pick #2 %41?.bmp"));
    // saveImage takes a URL; fromLocalFile percent-encodes the special characters of the chosen
    // file name.
    item.saveImage(QUrl::fromLocalFile(chosen));
    QCOMPARE(QImage(chosen).convertToFormat(QImage::Format_ARGB32_Premultiplied), item.image());
}

void TestCaptureFiles::saveImageAs()
{
    QTemporaryDir dir;
    CaptureFrame item;
    {
        DebugLog log;
        // An empty URL and a save before any frame has arrived each log their own line and write
        // nothing.
        item.saveImage(QUrl());
        item.saveImage(QUrl::fromLocalFile(dir.filePath("none.bmp")));
        QCOMPARE(log.count("saveImage  url empty"), 1);
        QCOMPARE(log.count("saveImage  m_image == NULL"), 1);
    }
    QCOMPARE(filesIn(dir.path()), QStringList());

    item.receiveFrame(mncpsim::makeFrame(0x0001, 18, 5, 3), 1);
    const QImage frame = item.image();
    // In the ANC view the last frame is still what gets saved.
    item.receiveAnci(QByteArray::fromHex("01020304" "610102aabb77"), MNCP_ANCI_DATA);
    QCOMPARE(item.paintMode(), 1);
    item.saveImage(QUrl::fromLocalFile(dir.filePath("shot.bmp")));
    // The JPEG is checked only for its size, since its pixels are lossy.
    item.saveImage(QUrl::fromLocalFile(dir.filePath("shot.jpg")));
    QCOMPARE(QImage(dir.filePath("shot.bmp")).convertToFormat(QImage::Format_ARGB32_Premultiplied), frame);
    QCOMPARE(QImage(dir.filePath("shot.jpg")).size(), QSize(18, 5));
    // Save as replaces the file the user chose.
    item.receiveFrame(mncpsim::makeFrame(0x0001, 12, 2, 4), 1);
    item.saveImage(QUrl::fromLocalFile(dir.filePath("shot.bmp")));
    // The new 12 x 2 frame replaced the 18 x 5 one in the same file.
    QCOMPARE(QImage(dir.filePath("shot.bmp")).size(), QSize(12, 2));
}

// A capture that cannot be written must never pass for saved: the user is
// told (saveFailed), save as says false, and no cut-short file is left.
void TestCaptureFiles::failedSavesAreReported()
{
    QTemporaryDir dir;
    // A "folder" that is a plain file: nobody, root included, can write in it.
    const QString blocked = dir.filePath(QStringLiteral("not-a-folder"));
    {
        // The file is closed when the block ends, leaving an empty plain file where a folder is
        // expected.
        QFile f(blocked);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    CaptureFrame item;
    QSignalSpy failures(&item, &CaptureFrame::saveFailed);
    const QByteArray frame = mncpsim::makeFrame(0x0002, 8, 4, 9);
    item.receiveFrame(frame, 1);

    // A successful save as returns true and emits no saveFailed.
    QVERIFY(item.saveImage(QUrl::fromLocalFile(dir.filePath(QStringLiteral("ok.jpg")))));
    QCOMPARE(failures.count(), 0);

    // A .raw extension is refused for save as with a message saying it is not an image format, and
    // no file is created.
    QVERIFY(!item.saveImage(QUrl::fromLocalFile(dir.filePath(QStringLiteral("frame.raw")))));
    QCOMPARE(failures.count(), 1);
    QVERIFY2(failures.last().at(0).toString().contains(QLatin1String("not an image format")),
             qPrintable(failures.last().at(0).toString()));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("frame.raw"))));

    // A URL that is not a local file is refused and reported.
    QVERIFY(!item.saveImage(QUrl(QStringLiteral("http://127.0.0.1/frame.bmp"))));
    QCOMPARE(failures.count(), 2);

    QVERIFY(!item.saveImage(QUrl::fromLocalFile(blocked + QStringLiteral("/shot.bmp"))));
    QCOMPARE(failures.count(), 3);
    // Quick-saves into the blocked folder fail and are reported, one signal per type, and each
    // still uses up its pending count.
    for (int type : {int(CaptureFrame::QUICK_SAVE_JPG), int(CaptureFrame::QUICK_SAVE_RAW)}) {
        prepare(item, blocked, type, 1, QStringLiteral("Take"));
        item.receiveFrame(frame, 1);
        QCOMPARE(item.quick_save_count(), 0);
    }
    // Three failed save-as calls plus two failed quick-saves.
    QCOMPARE(failures.count(), 5);
    QVERIFY(failures.last().at(0).toString().contains(blocked));
    // Only the blocking file and the one good save are left in the folder.
    QCOMPARE(filesIn(dir.path()), (QStringList{QStringLiteral("not-a-folder"), QStringLiteral("ok.jpg")}));
}

// A folder that fills up during a save: every kind of capture file is left
// as it was before (a chosen file keeps its old picture) and no cut-short or
// empty file, nor any temporary one, stays behind. The failure is said.
void TestCaptureFiles::failedWriteLeavesWhatWasThere()
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("a.bmp"));
    CaptureFrame item;
    item.receiveFrame(mncpsim::makeFrame(0x0002, 40, 30, 1), 1);
    // The first, successful save gives the chosen file an old picture that a later failed save
    // must not harm.
    QVERIFY(item.saveImage(QUrl::fromLocalFile(chosen)));
    const QByteArray before = readAll(chosen);
    QVERIFY(!before.isEmpty());

    QSignalSpy failures(&item, &CaptureFrame::saveFailed);
    // A 256 x 128 frame makes a BMP far larger than the 4 KiB limit set below.
    const QByteArray frame = mncpsim::makeFrame(0x0002, 256, 128, 2);
    // Both flags start as true, so a false after the block can only have come from saveImage.
    bool bmp = true;
    bool jpg = true;
    {
        // Every file stops at 4 KiB, as on a disk that fills half-way.
        testsupport::FileSizeLimit fillsHalfWay(4096);
        // If the limit could not be put in place, the test stops here rather than passing without
        // having tested anything.
        QVERIFY(fillsHalfWay.active());
        item.receiveFrame(frame, 1);
        bmp = item.saveImage(QUrl::fromLocalFile(chosen));
        jpg = item.saveImage(QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.jpg"))));
        // One quick-save of each type, each with a count of 1, all under the limit.
        for (int type : {int(CaptureFrame::QUICK_SAVE_JPG), int(CaptureFrame::QUICK_SAVE_BMP),
                         int(CaptureFrame::QUICK_SAVE_RAW)}) {
            prepare(item, dir.path(), type, 1, QStringLiteral("Take"));
            item.receiveFrame(frame, 1);
        }
    }

    QVERIFY(!bmp);
    QVERIFY(!jpg);
    QCOMPARE(item.quick_save_count(), 0);
    // Two save-as calls and three quick-saves, each failing once.
    QCOMPARE(failures.count(), 5);
    for (const QList<QVariant>& failure : qAsConst(failures))
        QVERIFY2(failure.at(0).toString().startsWith(QLatin1String("The capture could not be saved to ")),
                 qPrintable(failure.at(0).toString()));
    QCOMPARE(readAll(chosen), before);
    // Hidden and system entries are listed too, so a leftover temporary or dot-file would show;
    // only the old a.bmp may remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"a.bmp"});
}

QTEST_MAIN(TestCaptureFiles)
#include "tst_capture_files.moc"
