// The waveform and vector scope stream of one device. While a scope plays,
// every scope frame the device model routes here is turned into a grid of
// surface items for the scope window's series and asks for the next frame:
// one request outstanding at a time, paced by the replies. A frame that a
// window will draw asks for the next once that window's scene graph has
// taken it, so the device is asked only for what can be shown; while every
// playing scope's window is off screen (hidden or minimised), for nothing.
#ifndef SCOPESTREAM_H
#define SCOPESTREAM_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QVector>

#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataItem>
#include <QtDataVisualization/QSurfaceDataProxy>

class SocketHandler;

class ScopeStream : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uchar isPlaying READ getPlaybackState NOTIFY isPlayingChanged)
    Q_PROPERTY(uchar vectorGain READ getVectorGain WRITE setVectorGain NOTIFY vectorGainChanged)

public:
    // Frame geometry: the device sends 128 lines per scope.
    static constexpr int kRows = 128;
    static constexpr int kWaveformLineBytes = 256;
    static constexpr int kWaveformColumns = 240;
    static constexpr int kVectorColumns = 128;
    static constexpr int kWaveformFrameBytes = kRows * kWaveformLineBytes; // 32768
    static constexpr int kVectorFrameBytes = kRows * kVectorColumns;       // 16384
    static constexpr int kCombinedFrameBytes = kWaveformFrameBytes + kVectorFrameBytes;

    explicit ScopeStream(QObject* parent = nullptr);
    ScopeStream(SocketHandler* socket, QObject* parent);
    ~ScopeStream() override;

    uchar getPlaybackState() const { return m_playbackState; }
    uchar getVectorGain() const { return m_vectorGain; }
    void setVectorGain(uchar gain);

    Q_INVOKABLE void setDataSeries_Wave(QtDataVisualization::QSurface3DSeries* series);
    Q_INVOKABLE void setDataSeries_Vector(QtDataVisualization::QSurface3DSeries* series);
    Q_INVOKABLE void deleteSeries(QString type);
    Q_INVOKABLE void stopPlayback(uchar type);
    Q_INVOKABLE void startStopPlayback(uchar type);
    Q_INVOKABLE void startStopPlayback(uchar type, bool play);
    Q_INVOKABLE void generateData_KBL(QString type, int rowCount, int columnCount);

    // One scope frame: the payload of an MNCP_PROTOCOL_SCOPE_STREAM reply and
    // the reply's request code (1 waveform, 2 vector, 3 both).
    void receiveData(const QByteArray& data, unsigned int type);

    using RowStore = QList<QVector<QtDataVisualization::QSurfaceDataItem>*>;
    void clearData(RowStore& store);
    const RowStore& waveformRows() const { return m_waveformRows; }
    const RowStore& vectorRows() const { return m_vectorRows; }

    void composeWaveform(const QByteArray& frame);
    void composeVector(const QByteArray& frame);

    // The stream's sender; false when the request could not be queued.
    bool appendCmd(ushort protocol, ushort request);
    bool appendCmd(ushort protocol, ushort request, const QByteArray& payload);

    QByteArray lastVectorFrame() const { return m_lastVectorFrame; }
    QtDataVisualization::QSurface3DSeries* waveSeries() const { return m_dataSeries_Wave; }
    QtDataVisualization::QSurface3DSeries* vectorSeries() const { return m_dataSeries_Vector; }

signals:
    void isPlayingChanged();
    void vectorGainChanged();

public slots:
    void onVectorGainChanged();

private:
    void onSocketStateChanged(QAbstractSocket::SocketState state);
    void onProtocolError(int protocol, int request, int status);
    void setMask(uchar mask);
    void requestFrame();
    void requestAfterFrame();
    bool offScreen();
    void onWindowShown();
    void handOver(QtDataVisualization::QSurface3DSeries* series);
    static void clearsBehind(QtDataVisualization::QSurface3DSeries* series);
    void onFrameTaken(quint64 handed);
    void onDrawTimeout();
    bool scopeRequestOutstanding() const;
    QtDataVisualization::QSurfaceDataArray* gridFor(QtDataVisualization::QSurface3DSeries* series,
                                                    int columns) const;

    QPointer<SocketHandler> m_socket;
    uchar m_playbackState = 0;
    uchar m_vectorGain = 1;
    QByteArray m_lastVectorFrame;
    RowStore m_waveformRows;
    RowStore m_vectorRows;
    QPointer<QtDataVisualization::QSurface3DSeries> m_dataSeries_Wave;
    QPointer<QtDataVisualization::QSurface3DSeries> m_dataSeries_Vector;
    // The windows whose scene graph has yet to take the frame last handed to
    // them, with that frame's number in each.
    QHash<QObject*, quint64> m_awaitingDraw;
    // A window that never takes its frame does not stall playback.
    QTimer m_drawTimeout;
    bool m_nextQueued = false;
};

#endif // SCOPESTREAM_H
