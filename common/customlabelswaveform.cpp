/*
 * An axis formatter with a fixed scale. recalculate ignores the axis range and always installs the
 * same 13 grid and label positions with their texts, and stringForValue maps a value onto those
 * texts in steps of ten.
 */
#include "customlabelswaveform.h"

#include "logging.h"

#include <QMetaType>

using QtDataVisualization::QValue3DAxisFormatter;

namespace {

// Fractions of the 0..127 row axis: rows 0, 8, 19, ... 118, 127.
const float kPositions[CustomLabelsWaveform::kLineCount] = {
    0.0f,      0.062992f, 0.149606f, 0.2362204f, 0.322834f, 0.409448f, 0.496062f,
    0.582677f, 0.669291f, 0.755905f, 0.842519f, 0.929133f, 1.0f,
};

} // namespace

CustomLabelsWaveform::CustomLabelsWaveform(QObject* parent)
    : QValue3DAxisFormatter(parent)
{
    // A function-local static, so the registration runs only on the first construction, under the
    // spelling with the space.
    static const int registered = qRegisterMetaType<QValue3DAxisFormatter*>("QValue3DAxisFormatter *");
    Q_UNUSED(registered);
}

const QStringList& CustomLabelsWaveform::scaleLabels()
{
    static const QStringList labels{QString(),         QStringLiteral("0"),  QStringLiteral("10"),
                                    QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("40"),
                                    QStringLiteral("50"), QStringLiteral("60"), QStringLiteral("70"),
                                    QStringLiteral("80"), QStringLiteral("90"), QStringLiteral("100"),
                                    QString()};
    return labels;
}

const float* CustomLabelsWaveform::scalePositions()
{
    return kPositions;
}

QValue3DAxisFormatter* CustomLabelsWaveform::createNewInstance() const
{
    // The copy has no parent. populateCopy adds nothing to the base's copy, since the whole scale
    // is static.
    return new CustomLabelsWaveform();
}

void CustomLabelsWaveform::populateCopy(QValue3DAxisFormatter& copy) const
{
    QValue3DAxisFormatter::populateCopy(copy);
}

void CustomLabelsWaveform::recalculate()
{
    // The empty first and last texts leave the two end lines unlabelled.
    labelStrings() = scaleLabels();
    QVector<float>& grid = gridPositions();
    QVector<float>& labels = labelPositions();
    grid.resize(kLineCount);
    labels.resize(kLineCount);
    for (int i = 0; i < kLineCount; ++i) {
        // Each position is a row over 127. For example, row 8 gives 8 / 127 ≈ 0.062992.
        grid[i] = kPositions[i];
        labels[i] = kPositions[i];
    }
    qCDebug(lcCapture) << "End Recalculate()";
}

// Each label covers ten units of value; values outside the 13 lines (and
// NaN) have no label.
QString CustomLabelsWaveform::stringForValue(qreal value, const QString& /*format*/) const
{
    // Truncates toward zero. For example, 25 gives 2.5, index 2, text "10". A value of -5 gives
    // -0.5, index 0, the empty text. A value of 130 gives 13 and is rejected.
    const qreal tenth = value / 10;
    if (!(tenth > -1 && tenth < kLineCount))
        return QString();
    return scaleLabels().at(int(tenth));
}
