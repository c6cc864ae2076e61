// The level axis of the waveform scope: 13 fixed grid lines over the frame's
// 128 rows, labelled 0 to 100 from row 8 to row 118 with an unlabelled line at
// each end, whatever range and segment count the axis is given.
#ifndef CUSTOMLABELSWAVEFORM_H
#define CUSTOMLABELSWAVEFORM_H

#include <QtDataVisualization/QValue3DAxisFormatter>

class CustomLabelsWaveform : public QtDataVisualization::QValue3DAxisFormatter
{
    Q_OBJECT
public:
    static constexpr int kLineCount = 13;

    explicit CustomLabelsWaveform(QObject* parent = nullptr);

    // The library's hooks, public so that the scale can be read back.
    QtDataVisualization::QValue3DAxisFormatter* createNewInstance() const override;
    void recalculate() override;
    QString stringForValue(qreal value, const QString& format) const override;
    void populateCopy(QtDataVisualization::QValue3DAxisFormatter& copy) const override;

    using QtDataVisualization::QValue3DAxisFormatter::gridPositions;
    using QtDataVisualization::QValue3DAxisFormatter::labelPositions;
    using QtDataVisualization::QValue3DAxisFormatter::labelStrings;
    using QtDataVisualization::QValue3DAxisFormatter::subGridPositions;

    static const QStringList& scaleLabels();
    static const float* scalePositions();
};

#endif // CUSTOMLABELSWAVEFORM_H
