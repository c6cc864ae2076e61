// The frame and ANC capture item: asks its device for one frame, decodes the
// reply into an image (or collects ANC packets), draws it with its time code
// and saves it, automatically (quick save) or on request.
#ifndef CAPTUREFRAME_H
#define CAPTUREFRAME_H

#include "quorbelutils.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVector>

#include <array>

class QPainter;
class SocketHandler;

class CaptureFrame : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int quick_save_count READ quick_save_count WRITE setQuick_save_count NOTIFY quick_save_countChanged)
    Q_PROPERTY(int quick_save_type READ quick_save_type WRITE setQuick_save_type NOTIFY quick_save_typeChanged)
    Q_PROPERTY(QString quick_save_dir READ quick_save_dir WRITE setQuick_save_dir NOTIFY quick_save_dirChanged)
    Q_PROPERTY(QString quick_save_name READ quick_save_name WRITE setQuick_save_name NOTIFY quick_save_nameChanged)
    Q_PROPERTY(int anci_count READ anci_count WRITE setAnci_count NOTIFY anci_countChanged)
    // The colour of the ANC view's text: the window sets its look's text
    // colour, as the view is drawn straight on the window's background.
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)

public:
    enum QuickSaveType { QUICK_SAVE_JPG = 1, QUICK_SAVE_BMP = 2, QUICK_SAVE_RAW = 3 };
    Q_ENUM(QuickSaveType)

    // The frame-capture reply header: width, height, row stride, pixel
    // format (big-endian 16-bit each), then four time-code bytes.
    static constexpr int FrameHeaderSize = 12;

    explicit CaptureFrame(QQuickItem* parent = nullptr);
    CaptureFrame(SocketHandler* socket, QQuickItem* parent);
    ~CaptureFrame() override;

    void paint(QPainter* painter) override;

    int quick_save_count() const { return m_quickSaveCount; }
    void setQuick_save_count(int count);
    int quick_save_type() const { return m_quickSaveType; }
    void setQuick_save_type(int type);
    QString quick_save_dir() const { return m_quickSaveDir; }
    void setQuick_save_dir(const QString& dir);
    QString quick_save_name() const { return m_quickSaveName; }
    void setQuick_save_name(const QString& name);
    int anci_count() const { return m_anciCount; }
    void setAnci_count(int count);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);

    Q_INVOKABLE void setQuickSaveCount(int count);
    Q_INVOKABLE void setQuickSaveType(int type);
    Q_INVOKABLE void setQuickSaveDir(QString dir);
    Q_INVOKABLE void setQuickSaveName(QString name);
    Q_INVOKABLE void clearFrame();
    // True when the file was written. A failure is also signalled with
    // saveFailed, so that a window can tell the user.
    Q_INVOKABLE bool saveImage(QUrl url);
    Q_INVOKABLE QString getListItem(int index);
    Q_INVOKABLE void captureFrame(int id);
    Q_INVOKABLE void receiveAnci(const QByteArray& data, unsigned int type);

    // Called by the device model that lends the item its link. The handler is
    // borrowed: the item holds it through a guarded pointer and refuses to
    // send once it is gone.
    void setSocket(SocketHandler* socket);
    void setModel(QString model);

    // One whole MNCP_PROTOCOL_FRAME_CAPTURE reply payload; `range` is the
    // input range (MNCP_RANGE_*) that selects the colour conversion.
    void receiveFrame(const QByteArray& data, unsigned int range);

    void setAnciList(const QByteArray& list);
    void anci_data_init();
    bool quick_save_raw_file(const QString& path, const QByteArray& data);

    // What the views draw; paint() uses these, tests read them.
    const QImage& image() const { return m_image; }
    int paintMode() const { return m_paintMode; }
    QString frameTimecodeText() const;
    QString anciTimecodeText() const;
    // Where the frame is drawn inside an item of the given size.
    static QRectF frameTargetRect(const QSize& image, const QRectF& bounds);
    struct TextLine {
        QPointF baseline;
        QString text;
    };
    // The ANC view's lines. Given the width it is drawn in, the user data
    // is split into lines of fewer than 32 bytes where 32 would run past it.
    QVector<TextLine> anciViewLines(qreal width = 0) const;
    // The time code's white box in the frame view, wide enough for the
    // text in `font` (at least 100 x 18 at (1, 1)), and the text's baseline.
    QRect frameTimecodeBox(const QFont& font) const;
    static QPoint frameTimecodeBaseline(const QFont& font);
    const QList<quint16>& anciList() const { return m_list; }
    QByteArray anciUserData() const { return m_userData; }

    // The file a quick save writes at `stamp` with the current settings, the
    // counter for a name already taken not yet applied; empty when the
    // settings name no local file.
    QString quickSavePath(const QDateTime& stamp) const;

signals:
    void quick_save_countChanged();
    void quick_save_typeChanged();
    void quick_save_dirChanged();
    void quick_save_nameChanged();
    void anci_countChanged();
    void textColorChanged();
    // A capture could not be written (quick save or save as): the user must
    // know, or they leave the set believing the frame is on disk.
    void saveFailed(QString message);

private:
    void reportSaveFailure(const QString& path, const QString& reason);
    void appendCmd(ushort protocol, ushort request);
    void appendCmd(ushort protocol, ushort request, const QByteArray& data);
    void countDown();
    void paintFrame(QPainter* painter);
    void paintAnci(QPainter* painter);

    QuorbelUtils::Formulas m_formulas;
    QImage m_image;
    QString m_model;
    std::array<quint8, 4> m_frameTimecode{};
    std::array<quint8, 4> m_anciTimecode{};
    int m_quickSaveCount = 0;
    int m_quickSaveType = QUICK_SAVE_JPG;
    QString m_quickSaveDir;
    QString m_quickSaveName;
    int m_anciCount = 0;
    QColor m_textColor = Qt::black;
    quint8 m_did = 0;
    quint8 m_sdid = 0;
    quint8 m_checksum = 0;
    int m_dataCount = 0;
    int m_blockCount = 0;
    QByteArray m_userData;
    QList<quint16> m_list;
    int m_paintMode = 0;
    QPointer<SocketHandler> m_socket;
};

#endif // CAPTUREFRAME_H
