/*
 * Shows a captured frame or an ancillary-data (ANC) view in a painted Quick item, and saves frames
 * to disk. Capture requests go out through a connected SocketHandler; frame replies come back to
 * receiveFrame, which checks the header, decodes the pixels into m_image and sets the frame view,
 * while receiveAnci parses ANC replies and sets the text view. m_paintMode picks which of the two
 * paint() draws. Quick saves store the next m_quickSaveCount frames as new files that never
 * replace one, while saveImage writes one chosen file and replaces it only once the new copy is
 * whole.
 */
#include "captureframe.h"

#include <QImageWriter>

#include "atomicfile.h"
#include "logging.h"
#include "mncp.h"
#include "sockethandler.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace QuorbelUtils;

namespace {

// hex2 keeps only the low byte as two lowercase hex digits (0x1AB gives "ab"); dec2 pads to at
// least two decimal digits without masking (5 gives "05", 123 gives "123").
QString hex2(uint value) { return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')); }
QString dec2(uint value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// How many numbered alternatives a quick save tries before it gives up.
constexpr int QuickSaveMaxSuffix = 9999;

// The same name with "_1", "_2", ... before its extension.
QString numberedName(const QString& path, int n)
{
    // Example: "/d/a.b.jpg" with n = 3 has stem "/d/a.b" and suffix ".jpg", giving "/d/a.b_3.jpg";
    // "/d/x" with no suffix gives "/d/x_3".
    const QFileInfo info(path);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // One pass: the name the user typed may hold "%2".
    return QStringLiteral("%1_%2%3").arg(stem, QString::number(n), suffix);
}

// Writes a quick save under `path`, or a numbered alternative when that is
// taken: quick saves never replace a file. The file appears only once it is
// whole, so a full disk leaves nothing. Returns the name written, or an empty
// text with the reason in *error.
QString writeQuickSave(const QString& path, const QByteArray& bytes, QString* error)
{
    // Only chooses the debug text: whether the temporary file could not be created at all, or
    // failed after it was.
    bool opened = false;
    // Tries path first, then path_1 up to path_9999, taking the first free name.
    const QString written = writeNewFileAtomically(
        path, [&path](int n) { return numberedName(path, n); }, QuickSaveMaxSuffix, bytes, error, &opened);
    if (written.isEmpty())
        qCDebug(lcCapture) << (opened ? "failed to write " : "failed to open ") << path;
    return written;
}

// The image in the format its file name's suffix names, at the encoder's
// default quality; empty when no encoder takes it.
QByteArray encodedImage(const QImage& image, const QString& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // "shot.JPG" asks for the "jpg" encoder; a name with no suffix returns empty without trying to
    // encode.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !image.save(&buffer, format.constData()))
        return QByteArray();
    return bytes;
}

} // namespace

// No socket yet: appendCmd refuses every command until setSocket is called.
CaptureFrame::CaptureFrame(QQuickItem* parent)
    : CaptureFrame(nullptr, parent)
{
}

CaptureFrame::CaptureFrame(SocketHandler* socket, QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_quickSaveName(QStringLiteral("CapturedImage"))
    , m_socket(socket)
{
}

CaptureFrame::~CaptureFrame()
{
    qCDebug(lcCapture) << "Closing CaptureFrame Destructor";
}

void CaptureFrame::setSocket(SocketHandler* socket) { m_socket = socket; }

void CaptureFrame::setModel(QString model) { m_model = model; }

// ---- properties --------------------------------------------------------

void CaptureFrame::setQuick_save_count(int count)
{
    // These four setters emit only on a real change, so bindings are not re-evaluated for the same
    // value.
    if (m_quickSaveCount == count)
        return;
    m_quickSaveCount = count;
    emit quick_save_countChanged();
}

void CaptureFrame::setQuick_save_type(int type)
{
    if (m_quickSaveType == type)
        return;
    m_quickSaveType = type;
    emit quick_save_typeChanged();
}

void CaptureFrame::setQuick_save_dir(const QString& dir)
{
    if (m_quickSaveDir == dir)
        return;
    m_quickSaveDir = dir;
    emit quick_save_dirChanged();
}

void CaptureFrame::setQuick_save_name(const QString& name)
{
    if (m_quickSaveName == name)
        return;
    m_quickSaveName = name;
    emit quick_save_nameChanged();
}

void CaptureFrame::setAnci_count(int count)
{
    m_anciCount = count;
    emit anci_countChanged(); // also when unchanged: the window refills its list on every scan
}

void CaptureFrame::setTextColor(const QColor& color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    emit textColorChanged();
    // The text color is used only by paintAnci, so a repaint is needed only while the ANC view is
    // shown.
    if (m_paintMode == 1)
        update();
}

// A negative count is stored as 0, so it cannot be used to save without end.
void CaptureFrame::setQuickSaveCount(int count) { setQuick_save_count(count < 0 ? 0 : count); }

void CaptureFrame::setQuickSaveType(int type)
{
    // Any other type is ignored and the current type kept.
    if (type == QUICK_SAVE_JPG || type == QUICK_SAVE_BMP || type == QUICK_SAVE_RAW)
        setQuick_save_type(type);
}

void CaptureFrame::setQuickSaveDir(QString dir)
{
    // An empty folder is ignored, so this cannot clear the folder.
    if (!dir.isEmpty())
        setQuick_save_dir(dir);
}

void CaptureFrame::setQuickSaveName(QString name)
{
    if (!name.isEmpty())
        setQuick_save_name(name);
}

void CaptureFrame::countDown()
{
    // Each received frame that was due for a quick save calls this once: 3 saves three frames,
    // then stops at 0. A negative count, only reachable through setQuick_save_count, still causes
    // one attempt and is then reset to 0.
    if (m_quickSaveCount > 0)
        setQuick_save_count(m_quickSaveCount - 1);
    else if (m_quickSaveCount < 0)
        setQuick_save_count(0);
}

// ---- sending -----------------------------------------------------------

void CaptureFrame::captureFrame(int id) { appendCmd(MNCP_PROTOCOL_FRAME_CAPTURE, ushort(id & 0xFF)); }

// Only the low byte of a capture id is sent: id 0x1234 requests 0x34.
void CaptureFrame::appendCmd(ushort protocol, ushort request) { appendCmd(protocol, request, QByteArray()); }

void CaptureFrame::appendCmd(ushort protocol, ushort request, const QByteArray& data)
{
    // Failures are logged and swallowed: the command is dropped and the caller is not told.
    try {
        if (!m_socket)
            throw std::invalid_argument("Error: CaptureFrame class holds NULL pointer to required SocketHandler.");
        if (m_socket->getState() != QAbstractSocket::ConnectedState)
            throw std::invalid_argument("Error: CaptureFrame's SocketHandler is not connected.");
        m_socket->appendCmd(protocol, request, data);
        qCDebug(lcCapture, "%s: add cmd: 0x%04x - 0x%04x", "appendCmd", protocol, request);
    } catch (const std::invalid_argument& e) {
        qCDebug(lcCapture, "%s \n%s", e.what(), "Unable to send request to hardware.");
        qCCritical(lcCapture, "%s \n%s", e.what(), "Unable to send request to hardware.");
    }
}

// ---- frames ------------------------------------------------------------

void CaptureFrame::receiveFrame(const QByteArray& data, unsigned int range)
{
    qCDebug(lcCapture) << "Received Frame Slot: Range = " << range;

    FrameHeader header;
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());
    int held = 0;
    if (!readFrameHeader(bytes, data.size(), &header)) {
        if (logging::mayWarn("receiveFrame", &held))
            qCWarning(lcCapture).nospace() << "refused frame: the reply holds " << data.size()
                                           << " bytes, fewer than its 12-byte header"
                                           << logging::heldBackNote(held).constData();
        // A refused frame still uses up one quick save, so a countdown ends even while replies are
        // bad.
        countDown();
        return;
    }
    // The time code is stored before the header is checked further, so a frame refused below still
    // changes the time code drawn over the previous image.
    std::copy(header.timecode, header.timecode + 4, m_frameTimecode.begin());

    const QString problem = frameHeaderProblem(header, data.size());
    if (!problem.isEmpty()) {
        // Refused before anything is allocated; the view keeps the last frame.
        if (logging::mayWarn("receiveFrame", &held))
            qCWarning(lcCapture).noquote() << "refused frame:" << problem + QString::fromLatin1(logging::heldBackNote(held));
        countDown();
        return;
    }
    // An unknown format is only reported and still decoded; the warning is rate-limited like the
    // others.
    if (header.width > 0 && header.height > 0 && !isKnownFormat(header.format) && logging::mayWarn("frameFormat", &held))
        qCWarning(lcCapture, "unknown pixel format 0x%04x: the frame is shown black%s", header.format,
                  logging::heldBackNote(held).constData());

    // Quick save, decided before the image is built.
    bool saveImageAfter = false;
    QString savePath;
    QString saveUrlText;
    // Raw saves use the bytes as received and are written here, before decoding; jpg and bmp saves
    // must wait for the decoded image.
    if (m_quickSaveCount != 0) {
        if (m_quickSaveType == 0 || m_quickSaveDir.isEmpty() || m_quickSaveName.isEmpty()) {
            countDown();
            qCDebug(lcCapture) << "quick_save type or name or dir is empty ,error\n";
        } else {
            // Empty when the folder text is not a local file URL, and then nothing is saved.
            savePath = quickSavePath(QDateTime::currentDateTime());
            saveUrlText = QUrl::fromLocalFile(savePath).toString();
            qCDebug(lcCapture) << "quick_save_name = " << savePath;
            const bool needSave = !savePath.isEmpty();
            qCDebug(lcCapture) << "needSave ==  " << (needSave ? 1 : 0);
            if (!needSave) {
                countDown();
            } else if (m_quickSaveType == QUICK_SAVE_RAW) {
                quick_save_raw_file(savePath, data);
                countDown();
            } else {
                saveImageAfter = true;
            }
        }
    }

    // Switches to the frame view even before the image is known to be valid.
    m_paintMode = 0;
    // Every pixel is written below, so an image of the same size that nobody
    // else holds is filled in place: a fresh 8 MB image costs more in page
    // faults than the whole conversion.
    const QSize size(header.width, header.height);
    // Reuse needs all four conditions; if another QImage shares the data, writing in place would
    // change that copy as well.
    const bool reuse = !m_image.isNull() && m_image.size() == size && m_image.isDetached()
        && m_image.format() == QImage::Format_ARGB32_Premultiplied;
    if (!reuse) {
        m_image = QImage();
        if (header.width > 0 && header.height > 0)
            m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    // A zero width or height leaves no image; a pending image save still uses up its count before
    // returning.
    if (m_image.isNull()) {
        if (saveImageAfter)
            countDown();
        return;
    }
    decodeFrame(header, bytes + FRAME_HEADER_SIZE, int(range), m_image.bits(), m_image.bytesPerLine());
    update();

    if (saveImageAfter) {
        // Counted before encoding, so a failed encode or write still uses up one save.
        countDown();
        const QByteArray encoded = encodedImage(m_image, savePath);
        if (encoded.isEmpty()) {
            qCDebug(lcCapture) << "failed to write " << savePath;
            reportSaveFailure(savePath, QStringLiteral("the image could not be encoded"));
            return;
        }
        QString error;
        const QString written = writeQuickSave(savePath, encoded, &error);
        if (written.isEmpty()) {
            reportSaveFailure(savePath, error);
            return;
        }
        qCDebug(lcCapture) << "save file " << QUrl::fromLocalFile(written).toString();
    }
}

QString CaptureFrame::quickSavePath(const QDateTime& stamp) const
{
    // The folder is URL text (the folder dialog's); the name is plain text
    // and goes into the path as it is, so '#', '%' and '?' stay in it.
    const QString folder = QUrl(m_quickSaveDir, QUrl::TolerantMode).toLocalFile();
    if (folder.isEmpty())
        return QString();
    const QString extension = m_quickSaveType == QUICK_SAVE_BMP ? QStringLiteral(".bmp")
        : m_quickSaveType == QUICK_SAVE_RAW                     ? QStringLiteral(".raw")
                                                                : QStringLiteral(".jpg");
    QString dir = folder;
    if (dir.endsWith(QLatin1Char('/')) && dir.size() > 1)
        dir.chop(1);
    return dir + QLatin1Char('/') + stamp.toString(QStringLiteral("yyyyMMdd_hh_mm_ss")) + m_quickSaveName
        + extension;
}

bool CaptureFrame::quick_save_raw_file(const QString& path, const QByteArray& data)
{
    QString error;
    // The bytes passed through rawCaptureBytes go through the same no-replace quick save as
    // images.
    if (writeQuickSave(path, rawCaptureBytes(data), &error).isEmpty()) {
        reportSaveFailure(path, error);
        return false;
    }
    return true;
}

void CaptureFrame::reportSaveFailure(const QString& path, const QString& reason)
{
    // A failure with no reason gets the shorter message; either way it is logged and sent to the
    // view.
    const QString message = reason.isEmpty() ? QStringLiteral("The capture could not be saved to %1.").arg(path)
                                             : QStringLiteral("The capture could not be saved to %1: %2.").arg(path, reason);
    qCWarning(lcCapture).noquote() << message;
    emit saveFailed(message);
}

// Unlike quick saves, this replaces an existing file at the chosen path, but only after the new
// copy is complete.
bool CaptureFrame::saveImage(QUrl url)
{
    if (url.isEmpty()) {
        qCDebug(lcCapture) << "saveImage  url empty";
        return false;
    }
    if (m_image.isNull()) {
        qCDebug(lcCapture) << "saveImage  m_image == NULL";
        reportSaveFailure(url.toDisplayString(), QStringLiteral("there is no frame to save"));
        return false;
    }
    qCDebug(lcCapture) << "save image" << url.toDisplayString();
    qCDebug(lcCapture) << "save image" << QDateTime::currentDateTime();
    const QString path = url.toLocalFile();
    if (path.isEmpty()) {
        reportSaveFailure(url.toDisplayString(), QStringLiteral("not a local file"));
        return false;
    }
    const QString suffix = QFileInfo(path).suffix();
    const QByteArray encoded = encodedImage(m_image, path);
    if (encoded.isEmpty()) {
        qCDebug(lcCapture) << "failed to write " << path;
        // The reason tells apart a suffix no image writer supports from an encoder that failed on
        // this image.
        reportSaveFailure(path, QImageWriter::supportedImageFormats().contains(suffix.toLower().toLatin1())
                                    ? QStringLiteral("the image could not be encoded")
                                    : QStringLiteral("\"%1\" is not an image format that can be written (use .jpg or .bmp)")
                                          .arg(suffix));
        return false;
    }
    // Replaces the file the user chose only once the new one is whole: a
    // failed save leaves what was there.
    QString error;
    if (!writeFileAtomically(path, encoded, &error)) {
        qCDebug(lcCapture) << "failed to write " << path;
        reportSaveFailure(path, error);
        return false;
    }
    return true;
}

void CaptureFrame::clearFrame()
{
    if (!m_image.isNull())
        m_image = QImage();
    // In the ANC view the decoded fields are reset too; the DID list in m_list is kept.
    if (m_paintMode == 1)
        anci_data_init();
    update();
}

// ---- ANC ---------------------------------------------------------------

void CaptureFrame::receiveAnci(const QByteArray& data, unsigned int type)
{
    if (type != MNCP_ANCI_ID && type != MNCP_ANCI_DATA)
        return;
    // An ID reply is 4 time-code bytes followed by DID/SDID pairs, so its size must be even.
    if (type == MNCP_ANCI_ID && data.size() % 2 != 0) {
        qCDebug(lcCapture) << "invalid head";
        return;
    }
    if (data.size() < 4) {
        int held = 0;
        if (logging::mayWarn("receiveAnc", &held))
            qCWarning(lcCapture).nospace() << "refused ANC reply: it holds " << data.size()
                                           << " bytes, fewer than its 4 time-code bytes"
                                           << logging::heldBackNote(held).constData();
        return;
    }
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());

    if (type == MNCP_ANCI_ID) {
        std::copy(bytes, bytes + 4, m_anciTimecode.begin());
        setAnciList(data.mid(4));
        setAnci_count(m_list.size());
        return;
    }

    // Every data reply starts from cleared fields, so a malformed one shows zeros with the new
    // time code.
    anci_data_init();
    std::copy(bytes, bytes + 4, m_anciTimecode.begin());
    const uchar* s = bytes + 4;
    const int n = data.size() - 4;
    // A block is DID, SDID, data count dc, dc user words and a checksum: dc + 4 bytes. Example: n
    // = 9 and s[2] = 3 use bytes 0 to 6, the checksum is s[6], i becomes 7, and the loop stops
    // because 11 is not below 9.
    if (n >= 5 && s[2] + 4 <= n) {
        const int dc = s[2];
        m_did = s[0];
        m_sdid = s[1];
        // The checksum shown is the first block's only; later blocks add only to the user words,
        // dc total and block count.
        m_checksum = s[dc + 3];
        m_dataCount += dc;
        m_userData.append(reinterpret_cast<const char*>(s + 3), dc);
        m_blockCount += 1;
        int i = dc + 4;
        while (i + 4 < n) {
            const int dci = s[i + 2];
            // Following blocks must carry the same DID and SDID and fit in the reply; the first
            // one that does not ends parsing, and the blocks already taken are kept.
            if (s[i] != m_did || s[i + 1] != m_sdid || i + dci + 4 > n) {
                qCDebug(lcCapture) << "anci data loop head error\n";
                break;
            }
            m_userData.append(reinterpret_cast<const char*>(s + i + 3), dci);
            m_blockCount += 1;
            m_dataCount += dci;
            i += dci + 4;
        }
    }
    m_paintMode = 1;
    update();
}

void CaptureFrame::setAnciList(const QByteArray& list)
{
    m_list.clear();
    // Pairs are (DID, SDID) bytes stored as did + 256 * sdid; a trailing odd byte is dropped.
    if (list.size() < 2)
        return;
    const int pairs = list.size() / 2;
    for (int k = 0; k < pairs; ++k) {
        const quint8 did = quint8(list[2 * k]);
        const quint8 sdid = quint8(list[2 * k + 1]);
        m_list.append(quint16(did + 256 * sdid));
        qCDebug(lcCapture) << "did= " << did << " sdid= " << sdid;
    }
    qCDebug(lcCapture) << "set m_list " << pairs;
}

void CaptureFrame::anci_data_init()
{
    m_did = 0;
    m_sdid = 0;
    m_checksum = 0;
    m_dataCount = 0;
    m_blockCount = 0;
    m_userData.clear();
    m_anciTimecode.fill(0);
}

QString CaptureFrame::getListItem(int index)
{
    qCDebug(lcCapture) << "start get List Item " << index << ". m_list.count() == " << m_list.count();
    if (index < 0 || index >= m_list.count())
        return QString();
    const quint16 entry = m_list.at(index);
    // Turns an entry back into DID then SDID order: did 0x41 and sdid 0x05 are stored as 0x0541
    // and shown as "0x4105".
    const QString text = QStringLiteral("0x%1%2").arg(hex2(entry & 0xFF), hex2(entry >> 8));
    qCDebug(lcCapture) << " get list item " << text;
    return text;
}

// ---- drawing -----------------------------------------------------------

QString CaptureFrame::frameTimecodeText() const
{
    const auto& tc = m_frameTimecode;
    // For this one model name every time-code byte is shown in hex; otherwise only the first is
    // hex and the other three are decimal.
    if (m_model == QLatin1String("Quorbel"))
        return tr("TC %1:%2:%3:%4").arg(hex2(tc[0]), hex2(tc[1]), hex2(tc[2]), hex2(tc[3]));
    return tr("TC %1:%2:%3:%4").arg(hex2(tc[0]), dec2(tc[1]), dec2(tc[2]), dec2(tc[3]));
}

QString CaptureFrame::anciTimecodeText() const
{
    const auto& tc = m_anciTimecode;
    return tr("TC %1:%2:%3:%4").arg(hex2(tc[0]), hex2(tc[1]), hex2(tc[2]), hex2(tc[3]));
}

// Fits the image into bounds keeping its aspect ratio, anchored at the top left. Example:
// 1920x1080 into 800x600 has 0.5625 below 0.75, so it gets 800x450. Callers pass a non-null image,
// so w and h are never zero.
QRectF CaptureFrame::frameTargetRect(const QSize& image, const QRectF& bounds)
{
    const qreal w = image.width();
    const qreal h = image.height();
    const qreal W = bounds.width();
    const qreal H = bounds.height();
    if (h / w > H / W)
        return QRectF(bounds.x(), bounds.y(), H * w / h, H);
    return QRectF(bounds.x(), bounds.y(), W, W * h / w);
}

QVector<CaptureFrame::TextLine> CaptureFrame::anciViewLines(qreal width) const
{
    QVector<TextLine> lines;
    lines.append({QPointF(30, 30), QStringLiteral("Ancillary Data:")});
    // Positions are fixed pixels, so the labels do not move with the item's size.
    lines.append({QPointF(330, 30), anciTimecodeText()});
    lines.append({QPointF(30, 50), tr("DID=0x%1").arg(hex2(m_did))});
    lines.append({QPointF(130, 50), tr("SDID=0x%1").arg(hex2(m_sdid))});
    lines.append({QPointF(220, 50), tr("DC=0x%1").arg(quint32(m_dataCount), 0, 16)});
    lines.append({QPointF(330, 50), tr("BLOCK=0x%1").arg(quint32(m_blockCount), 0, 16)});
    lines.append({QPointF(430, 50), tr("CS=0x%1").arg(hex2(m_checksum))});
    lines.append({QPointF(30, 70), tr("UDW = ")});
    const QString text = QString::fromLatin1(m_userData.toHex());
    // 32 bytes a line, or as many whole bytes as fit in the width (hex
    // digits are measured at the widest, so every line of the view fits).
    int perLine = 32;
    if (width > 0) {
        const QFontMetricsF metrics{QFont()};
        qreal digit = 0;
        for (const QChar c : QStringLiteral("0123456789abcdef"))
            digit = std::max(digit, metrics.horizontalAdvance(c));
        // Example: digit width 7 and width 600 with "0x" 14 wide leave 504, which fits 36 bytes
        // and is clamped to 32. A very narrow view still gets one byte a line.
        const qreal room = width - 80 - metrics.horizontalAdvance(tr("0x%1").arg(QString())) - 2;
        perLine = std::clamp(int(room / (2 * digit)), 1, 32);
    }
    // Bytes after the first 1632 (51 lines of 32) are not shown, and no line
    // goes below the baseline 1080.
    const int shown = std::min<int>(m_userData.size(), 51 * 32);
    // The first data line shares the "UDW = " baseline at y 70, to its right.
    const int lineCount = (shown + perLine - 1) / perLine;
    // At most 51 lines fit above 1080, so with fewer than 32 bytes a line fewer than 1632 bytes
    // are shown.
    for (int k = 0; k < lineCount && 70 + 20 * k <= 1080; ++k) {
        const int bytes = std::min(perLine, shown - k * perLine);
        lines.append({QPointF(80, 70 + 20 * k), tr("0x%1").arg(text.mid(2 * perLine * k, 2 * bytes))});
    }
    return lines;
}

QPoint CaptureFrame::frameTimecodeBaseline(const QFont& font)
{
    const QFontMetricsF metrics(font);
    // The baseline sits 2 pixels below the ascent, never higher than 15, so large fonts are not
    // clipped at the top.
    return QPoint(4, std::max(15, int(std::ceil(metrics.ascent())) + 2));
}

QRect CaptureFrame::frameTimecodeBox(const QFont& font) const
{
    const QFontMetricsF metrics(font);
    const QPoint baseline = frameTimecodeBaseline(font);
    // At least 100x18, and wide enough for the time code at this font plus the left inset.
    const int width = std::max(100, int(std::ceil(metrics.horizontalAdvance(frameTimecodeText()))) + baseline.x() + 2);
    const int height = std::max(18, baseline.y() + int(std::ceil(metrics.descent())));
    return QRect(1, 1, width, height);
}

void CaptureFrame::paint(QPainter* painter)
{
    // Mode 0 is the frame view and mode 1 the ANC text; any other value paints nothing.
    if (m_paintMode == 0)
        paintFrame(painter);
    else if (m_paintMode == 1)
        paintAnci(painter);
}

void CaptureFrame::paintFrame(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->drawImage(frameTargetRect(m_image.size(), boundingRect()), m_image);
    // The box grows with the font rather than cut the time code's last digit.
    const QRect box = frameTimecodeBox(painter->font());
    painter->fillRect(box, Qt::white);
    // The outline starts one pixel up and left of the white box, at the item's origin.
    painter->drawRect(box.adjusted(-1, -1, 0, 0));
    painter->drawText(frameTimecodeBaseline(painter->font()), frameTimecodeText());
}

void CaptureFrame::paintAnci(QPainter* painter)
{
    painter->setPen(m_textColor);
    // Passes the item's current width so the hex lines wrap to what fits now.
    for (const TextLine& line : anciViewLines(width()))
        painter->drawText(line.baseline, line.text);
}
