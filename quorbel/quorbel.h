// The device model of a Quorbel LUT/IO box: the box's state as notifying
// properties, the queries that fill them, the decoding of every reply and
// the commands the box pages send.
//
// The box runs in one of three operating modes (1 single channel, 2 dual
// channel, 3 test-pattern generator), each with its own state on the device.
// The model mirrors all of them at once in flat properties named after mode,
// channel and item (boxmode2_ch1_range); box_mode and box_ch say which one is
// active.
#ifndef QUORBEL_H
#define QUORBEL_H

#include "devicebase.h"
#include "scopestream.h"
#include "setifchanged.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QUrl>

// Qt object exposed to QML through its Q_PROPERTY list. Every box-wide and per-mode value is a
// plain int field with a getter, a setter and a change signal. The properties come in three
// groups: the attributes of each mode, the state of each channel in each mode, and the box-wide
// values. The pages act on the box only through the Q_INVOKABLE commands. The query methods wrap
// queryBasic, so each one queues a basic-info request for a single code.
class Quorbel : public DeviceBase
{
    Q_OBJECT
    Q_PROPERTY(int protocol_major READ protocol_major CONSTANT)
    Q_PROPERTY(int protocol_minor READ protocol_minor CONSTANT)
    Q_PROPERTY(ScopeStream* cScopeStream READ getScopeStream NOTIFY cScopeStreamChanged)
    Q_PROPERTY(int box_mode READ boxMode WRITE setBoxMode NOTIFY boxModeChanged)
    Q_PROPERTY(int box_ch READ boxCh WRITE setBoxCh NOTIFY boxChChanged)
    Q_PROPERTY(int box_anci READ boxAnci WRITE setBoxAnci NOTIFY boxAnciChanged)
    Q_PROPERTY(int box_lut_interpolation READ box_lut_interpolation WRITE setBox_lut_interpolation NOTIFY boxLutInterpolationChanged)
    Q_PROPERTY(int cube_bit_def READ cubeBitDef WRITE setCubeBitDef NOTIFY cubeBitDefChanged)
    Q_PROPERTY(int boxmode1_1dlut_inbit READ boxmode1_1dlut_inbit WRITE setBoxmode1_1dlut_inbit NOTIFY boxmode1_1dlut_inbitChanged)
    Q_PROPERTY(int boxmode1_1dlut_outbit READ boxmode1_1dlut_outbit WRITE setBoxmode1_1dlut_outbit NOTIFY boxmode1_1dlut_outbitChanged)
    Q_PROPERTY(int boxmode1_3dlut_inbit READ boxmode1_3dlut_inbit WRITE setBoxmode1_3dlut_inbit NOTIFY boxmode1_3dlut_inbitChanged)
    Q_PROPERTY(int boxmode1_3dlut_outbit READ boxmode1_3dlut_outbit WRITE setBoxmode1_3dlut_outbit NOTIFY boxmode1_3dlut_outbitChanged)
    Q_PROPERTY(int boxmode1_3dlut_size READ boxmode1_3dlut_size WRITE setBoxmode1_3dlut_size NOTIFY boxmode1_3dlut_sizeChanged)
    Q_PROPERTY(int boxmode2_1dlut_inbit READ boxmode2_1dlut_inbit WRITE setBoxmode2_1dlut_inbit NOTIFY boxmode2_1dlut_inbitChanged)
    Q_PROPERTY(int boxmode2_1dlut_outbit READ boxmode2_1dlut_outbit WRITE setBoxmode2_1dlut_outbit NOTIFY boxmode2_1dlut_outbitChanged)
    Q_PROPERTY(int boxmode2_3dlut_inbit READ boxmode2_3dlut_inbit WRITE setBoxmode2_3dlut_inbit NOTIFY boxmode2_3dlut_inbitChanged)
    Q_PROPERTY(int boxmode2_3dlut_outbit READ boxmode2_3dlut_outbit WRITE setBoxmode2_3dlut_outbit NOTIFY boxmode2_3dlut_outbitChanged)
    Q_PROPERTY(int boxmode2_3dlut_size READ boxmode2_3dlut_size WRITE setBoxmode2_3dlut_size NOTIFY boxmode2_3dlut_sizeChanged)
    Q_PROPERTY(int boxmode3_1dlut_inbit READ boxmode3_1dlut_inbit WRITE setBoxmode3_1dlut_inbit NOTIFY boxmode3_1dlut_inbitChanged)
    Q_PROPERTY(int boxmode3_1dlut_outbit READ boxmode3_1dlut_outbit WRITE setBoxmode3_1dlut_outbit NOTIFY boxmode3_1dlut_outbitChanged)
    Q_PROPERTY(int boxmode3_3dlut_inbit READ boxmode3_3dlut_inbit WRITE setBoxmode3_3dlut_inbit NOTIFY boxmode3_3dlut_inbitChanged)
    Q_PROPERTY(int boxmode3_3dlut_outbit READ boxmode3_3dlut_outbit WRITE setBoxmode3_3dlut_outbit NOTIFY boxmode3_3dlut_outbitChanged)
    Q_PROPERTY(int boxmode3_3dlut_size READ boxmode3_3dlut_size WRITE setBoxmode3_3dlut_size NOTIFY boxmode3_3dlut_sizeChanged)
    Q_PROPERTY(int boxmode1_ch1_1dlut1_state READ boxmode1_ch1_1dlut1_state WRITE setBoxmode1_ch1_1dlut1_state NOTIFY boxmode1_ch1_1dlut1_stateChanged)
    Q_PROPERTY(int boxmode1_ch1_1dlut1_load READ boxmode1_ch1_1dlut1_load WRITE setBoxmode1_ch1_1dlut1_load NOTIFY boxmode1_ch1_1dlut1_loadChanged)
    Q_PROPERTY(int boxmode1_ch1_1dlut2_state READ boxmode1_ch1_1dlut2_state WRITE setBoxmode1_ch1_1dlut2_state NOTIFY boxmode1_ch1_1dlut2_stateChanged)
    Q_PROPERTY(int boxmode1_ch1_1dlut2_load READ boxmode1_ch1_1dlut2_load WRITE setBoxmode1_ch1_1dlut2_load NOTIFY boxmode1_ch1_1dlut2_loadChanged)
    Q_PROPERTY(int boxmode1_ch1_3dlut_state READ boxmode1_ch1_3dlut_state WRITE setBoxmode1_ch1_3dlut_state NOTIFY boxmode1_ch1_3dlut_stateChanged)
    Q_PROPERTY(int boxmode1_ch1_3dlut_load READ boxmode1_ch1_3dlut_load WRITE setBoxmode1_ch1_3dlut_load NOTIFY boxmode1_ch1_3dlut_loadChanged)
    Q_PROPERTY(int boxmode1_ch1_input READ boxmode1_ch1_input WRITE setBoxmode1_ch1_input NOTIFY boxmode1_ch1_inputChanged)
    Q_PROPERTY(int boxmode1_ch1_range READ boxmode1_ch1_range WRITE setBoxmode1_ch1_range NOTIFY boxmode1_ch1_rangeChanged)
    Q_PROPERTY(int boxmode1_ch1_frm_state READ boxmode1_ch1_frm_state WRITE setBoxmode1_ch1_frm_state NOTIFY boxmode1_ch1_frm_stateChanged)
    Q_PROPERTY(int boxmode1_ch1_frm_load READ boxmode1_ch1_frm_load WRITE setBoxmode1_ch1_frm_load NOTIFY boxmode1_ch1_frm_loadChanged)
    Q_PROPERTY(int boxmode2_ch1_1dlut1_state READ boxmode2_ch1_1dlut1_state WRITE setBoxmode2_ch1_1dlut1_state NOTIFY boxmode2_ch1_1dlut1_stateChanged)
    Q_PROPERTY(int boxmode2_ch1_1dlut1_load READ boxmode2_ch1_1dlut1_load WRITE setBoxmode2_ch1_1dlut1_load NOTIFY boxmode2_ch1_1dlut1_loadChanged)
    Q_PROPERTY(int boxmode2_ch1_1dlut2_state READ boxmode2_ch1_1dlut2_state WRITE setBoxmode2_ch1_1dlut2_state NOTIFY boxmode2_ch1_1dlut2_stateChanged)
    Q_PROPERTY(int boxmode2_ch1_1dlut2_load READ boxmode2_ch1_1dlut2_load WRITE setBoxmode2_ch1_1dlut2_load NOTIFY boxmode2_ch1_1dlut2_loadChanged)
    Q_PROPERTY(int boxmode2_ch1_3dlut_state READ boxmode2_ch1_3dlut_state WRITE setBoxmode2_ch1_3dlut_state NOTIFY boxmode2_ch1_3dlut_stateChanged)
    Q_PROPERTY(int boxmode2_ch1_3dlut_load READ boxmode2_ch1_3dlut_load WRITE setBoxmode2_ch1_3dlut_load NOTIFY boxmode2_ch1_3dlut_loadChanged)
    Q_PROPERTY(int boxmode2_ch1_input READ boxmode2_ch1_input WRITE setBoxmode2_ch1_input NOTIFY boxmode2_ch1_inputChanged)
    Q_PROPERTY(int boxmode2_ch1_range READ boxmode2_ch1_range WRITE setBoxmode2_ch1_range NOTIFY boxmode2_ch1_rangeChanged)
    Q_PROPERTY(int boxmode2_ch1_frm_state READ boxmode2_ch1_frm_state WRITE setBoxmode2_ch1_frm_state NOTIFY boxmode2_ch1_frm_stateChanged)
    Q_PROPERTY(int boxmode2_ch1_frm_load READ boxmode2_ch1_frm_load WRITE setBoxmode2_ch1_frm_load NOTIFY boxmode2_ch1_frm_loadChanged)
    Q_PROPERTY(int boxmode2_ch2_1dlut1_state READ boxmode2_ch2_1dlut1_state WRITE setBoxmode2_ch2_1dlut1_state NOTIFY boxmode2_ch2_1dlut1_stateChanged)
    Q_PROPERTY(int boxmode2_ch2_1dlut1_load READ boxmode2_ch2_1dlut1_load WRITE setBoxmode2_ch2_1dlut1_load NOTIFY boxmode2_ch2_1dlut1_loadChanged)
    Q_PROPERTY(int boxmode2_ch2_1dlut2_state READ boxmode2_ch2_1dlut2_state WRITE setBoxmode2_ch2_1dlut2_state NOTIFY boxmode2_ch2_1dlut2_stateChanged)
    Q_PROPERTY(int boxmode2_ch2_1dlut2_load READ boxmode2_ch2_1dlut2_load WRITE setBoxmode2_ch2_1dlut2_load NOTIFY boxmode2_ch2_1dlut2_loadChanged)
    Q_PROPERTY(int boxmode2_ch2_3dlut_state READ boxmode2_ch2_3dlut_state WRITE setBoxmode2_ch2_3dlut_state NOTIFY boxmode2_ch2_3dlut_stateChanged)
    Q_PROPERTY(int boxmode2_ch2_3dlut_load READ boxmode2_ch2_3dlut_load WRITE setBoxmode2_ch2_3dlut_load NOTIFY boxmode2_ch2_3dlut_loadChanged)
    Q_PROPERTY(int boxmode2_ch2_input READ boxmode2_ch2_input WRITE setBoxmode2_ch2_input NOTIFY boxmode2_ch2_inputChanged)
    Q_PROPERTY(int boxmode2_ch2_range READ boxmode2_ch2_range WRITE setBoxmode2_ch2_range NOTIFY boxmode2_ch2_rangeChanged)
    Q_PROPERTY(int boxmode3_ch1_1dlut1_state READ boxmode3_ch1_1dlut1_state WRITE setBoxmode3_ch1_1dlut1_state NOTIFY boxmode3_ch1_1dlut1_stateChanged)
    Q_PROPERTY(int boxmode3_ch1_1dlut1_load READ boxmode3_ch1_1dlut1_load WRITE setBoxmode3_ch1_1dlut1_load NOTIFY boxmode3_ch1_1dlut1_loadChanged)
    Q_PROPERTY(int boxmode3_ch1_1dlut2_state READ boxmode3_ch1_1dlut2_state WRITE setBoxmode3_ch1_1dlut2_state NOTIFY boxmode3_ch1_1dlut2_stateChanged)
    Q_PROPERTY(int boxmode3_ch1_1dlut2_load READ boxmode3_ch1_1dlut2_load WRITE setBoxmode3_ch1_1dlut2_load NOTIFY boxmode3_ch1_1dlut2_loadChanged)
    Q_PROPERTY(int boxmode3_ch1_3dlut_state READ boxmode3_ch1_3dlut_state WRITE setBoxmode3_ch1_3dlut_state NOTIFY boxmode3_ch1_3dlut_stateChanged)
    Q_PROPERTY(int boxmode3_ch1_3dlut_load READ boxmode3_ch1_3dlut_load WRITE setBoxmode3_ch1_3dlut_load NOTIFY boxmode3_ch1_3dlut_loadChanged)
    Q_PROPERTY(int boxmode3_ch1_range READ boxmode3_ch1_range WRITE setBoxmode3_ch1_range NOTIFY boxmode3_ch1_rangeChanged)
    Q_PROPERTY(int boxmode3_ch1_frm_state READ boxmode3_ch1_frm_state WRITE setBoxmode3_ch1_frm_state NOTIFY boxmode3_ch1_frm_stateChanged)
    Q_PROPERTY(int boxmode3_ch1_frm_load READ boxmode3_ch1_frm_load WRITE setBoxmode3_ch1_frm_load NOTIFY boxmode3_ch1_frm_loadChanged)
    Q_PROPERTY(int boxmode3_input_type READ boxmode3_input_type WRITE setBoxmode3_input_type NOTIFY boxmode3_input_typeChanged)
    Q_PROPERTY(int boxmode3_output_type READ boxmode3_output_type WRITE setBoxmode3_output_type NOTIFY boxmode3_output_typeChanged)
    Q_PROPERTY(int boxmode3_output_form READ boxmode3_output_form WRITE setBoxmode3_output_form NOTIFY boxmode3_output_formChanged)
    Q_PROPERTY(int boxmode1_ch1_signal READ boxmode1_ch1_signal WRITE setBoxmode1_ch1_signal NOTIFY boxmode1_ch1_signalChanged)

public:
    // What each LUT type (DeviceBase::LutType) holds on a box. A fixed
    // underlying type: QML may pass any number, and every int must be a
    // value the checks can compare against.
    enum LutFunc : int {
        // The values are written out because the enum crosses into QML as plain numbers.
        // Renumbering one changes what an existing page passes without any compile error.
        LUT_FUNC_CALIBRATION = 0,
        LUT_FUNC_DIT = 1,
        LUT_FUNC_BOX = 2,
    };
    // Q_ENUM registers the names with the meta-object system, so QML can write
    // Quorbel.LUT_FUNC_BOX. It also lets the Q_INVOKABLE methods that take Quorbel::LutFunc be
    // called from QML.
    Q_ENUM(LutFunc)

    // How long after a mode or LUT-interpolation key the box is given to
    // switch before the model reads its mode and interpolation again.
    static constexpr int kQueryDelayMs = 500;

    // The parent is typed DeviceBase rather than QObject. It defaults to nullptr, so the object
    // can be built without an owner.
    explicit Quorbel(DeviceBase* parent = nullptr);
    // Virtual through DeviceBase, so deleting the object through a DeviceBase pointer still runs
    // this destructor.
    ~Quorbel() override;

    void init();
    // Override of the DeviceBase entry point for incoming data. The payload and its
    // transport_header come in as separate arguments. m_lastHeader below has the same header type.
    void processData(const QByteArray& data, const transport_header& header) override;

    // The delay before that re-read (kQueryDelayMs as shipped). A new value
    // counts from the next key: a re-read already waiting keeps its time.
    int queryDelay() const { return m_queryDelayMs; }
    // Stores the value as given, with no range check, so zero or a negative number is kept
    // unchanged.
    void setQueryDelay(int ms) { m_queryDelayMs = ms; }

    // ---- box-wide properties ----------------------------------------------
    int protocol_major() const { return MNCP_PROTOCOL_VERSION >> 8; }
    // Splits one version word into two bytes: the high byte is the major number, the low byte the
    // minor. For a word of 0x0203, major is 2 and minor is 3. Both properties are CONSTANT because
    // the word is a compile-time value.
    int protocol_minor() const { return MNCP_PROTOCOL_VERSION & 0xFF; }
    // Returns the address of a member, not a new object. The pointer stays the same for the
    // object's whole life and becomes invalid when the Quorbel is destroyed. The method is
    // non-const because it hands out a non-const pointer.
    ScopeStream* getScopeStream() { return &m_scopeStream; }
    // Starts at 0 (see m_box_mode). Until a reply sets it, it matches none of the modes that the
    // flat property names cover.
    int boxMode() const { return m_box_mode; }
    int boxCh() const { return m_box_ch; }
    int boxAnci() const { return m_box_anci; }
    // Starts at 1, not 0 like most fields (see m_box_lut_interpolation).
    int box_lut_interpolation() const { return m_box_lut_interpolation; }
    // Starts at 3 (see m_cube_bit_def).
    int cubeBitDef() const { return m_cube_bit_def; }

    // Defined out of line, unlike setBoxCh and setBoxAnci, which are one-line setIfChanged calls.
    void setBoxMode(int value);
    // box_mode and box_ch together pick a group of flat fields. The channel suffix runs ch1..ch2
    // only for mode 2; modes 1 and 3 have only ch1 fields. A page that reads boxmodeN_chM must
    // keep to those pairs.
    void setBoxCh(int value) { mncp::setIfChanged(this, m_box_ch, value, &Quorbel::boxChChanged); }
    void setBoxAnci(int value) { mncp::setIfChanged(this, m_box_anci, value, &Quorbel::boxAnciChanged); }
    // Out of line, like setBoxMode; both relate to the keys whose follow-up re-read waits
    // kQueryDelayMs.
    void setBox_lut_interpolation(int value);
    // Out of line as well. The property is cube_bit_def, whose field starts at 3.
    void setCubeBitDef(int value);

    // ---- per-mode properties ----------------------------------------------
    int boxmode1_1dlut_inbit() const { return m_boxmode1_1dlut_inbit; }
    // Each mode has five attribute fields: a 1D pair (inbit, outbit) and a 3D triple (inbit,
    // outbit, size). This matches processLutAttributes, which takes a mode and a cube flag.
    int boxmode1_1dlut_outbit() const { return m_boxmode1_1dlut_outbit; }
    int boxmode1_3dlut_inbit() const { return m_boxmode1_3dlut_inbit; }
    int boxmode1_3dlut_outbit() const { return m_boxmode1_3dlut_outbit; }
    int boxmode1_3dlut_size() const { return m_boxmode1_3dlut_size; }
    int boxmode2_1dlut_inbit() const { return m_boxmode2_1dlut_inbit; }
    int boxmode2_1dlut_outbit() const { return m_boxmode2_1dlut_outbit; }
    int boxmode2_3dlut_inbit() const { return m_boxmode2_3dlut_inbit; }
    int boxmode2_3dlut_outbit() const { return m_boxmode2_3dlut_outbit; }
    int boxmode2_3dlut_size() const { return m_boxmode2_3dlut_size; }
    int boxmode3_1dlut_inbit() const { return m_boxmode3_1dlut_inbit; }
    int boxmode3_1dlut_outbit() const { return m_boxmode3_1dlut_outbit; }
    int boxmode3_3dlut_inbit() const { return m_boxmode3_3dlut_inbit; }
    int boxmode3_3dlut_outbit() const { return m_boxmode3_3dlut_outbit; }
    int boxmode3_3dlut_size() const { return m_boxmode3_3dlut_size; }
    // Each channel of each mode has a state and a load field for each of three LUTs: 1dlut1,
    // 1dlut2 and 3dlut. The same pattern repeats for every mode and channel group below.
    int boxmode1_ch1_1dlut1_state() const { return m_boxmode1_ch1_1dlut1_state; }
    int boxmode1_ch1_1dlut1_load() const { return m_boxmode1_ch1_1dlut1_load; }
    int boxmode1_ch1_1dlut2_state() const { return m_boxmode1_ch1_1dlut2_state; }
    int boxmode1_ch1_1dlut2_load() const { return m_boxmode1_ch1_1dlut2_load; }
    int boxmode1_ch1_3dlut_state() const { return m_boxmode1_ch1_3dlut_state; }
    int boxmode1_ch1_3dlut_load() const { return m_boxmode1_ch1_3dlut_load; }
    int boxmode1_ch1_input() const { return m_boxmode1_ch1_input; }
    int boxmode1_ch1_range() const { return m_boxmode1_ch1_range; }
    // The frame pair (frm_state, frm_load) exists only for the ch1 of each mode. The mode 2 ch2
    // group has none.
    int boxmode1_ch1_frm_state() const { return m_boxmode1_ch1_frm_state; }
    int boxmode1_ch1_frm_load() const { return m_boxmode1_ch1_frm_load; }
    int boxmode2_ch1_1dlut1_state() const { return m_boxmode2_ch1_1dlut1_state; }
    int boxmode2_ch1_1dlut1_load() const { return m_boxmode2_ch1_1dlut1_load; }
    int boxmode2_ch1_1dlut2_state() const { return m_boxmode2_ch1_1dlut2_state; }
    int boxmode2_ch1_1dlut2_load() const { return m_boxmode2_ch1_1dlut2_load; }
    int boxmode2_ch1_3dlut_state() const { return m_boxmode2_ch1_3dlut_state; }
    int boxmode2_ch1_3dlut_load() const { return m_boxmode2_ch1_3dlut_load; }
    int boxmode2_ch1_input() const { return m_boxmode2_ch1_input; }
    int boxmode2_ch1_range() const { return m_boxmode2_ch1_range; }
    int boxmode2_ch1_frm_state() const { return m_boxmode2_ch1_frm_state; }
    int boxmode2_ch1_frm_load() const { return m_boxmode2_ch1_frm_load; }
    int boxmode2_ch2_1dlut1_state() const { return m_boxmode2_ch2_1dlut1_state; }
    int boxmode2_ch2_1dlut1_load() const { return m_boxmode2_ch2_1dlut1_load; }
    int boxmode2_ch2_1dlut2_state() const { return m_boxmode2_ch2_1dlut2_state; }
    int boxmode2_ch2_1dlut2_load() const { return m_boxmode2_ch2_1dlut2_load; }
    int boxmode2_ch2_3dlut_state() const { return m_boxmode2_ch2_3dlut_state; }
    int boxmode2_ch2_3dlut_load() const { return m_boxmode2_ch2_3dlut_load; }
    // Mode 2 ch2 has input and range but no frame fields. Any code that loops over channels must
    // not expect a boxmode2_ch2_frm property.
    int boxmode2_ch2_input() const { return m_boxmode2_ch2_input; }
    int boxmode2_ch2_range() const { return m_boxmode2_ch2_range; }
    int boxmode3_ch1_1dlut1_state() const { return m_boxmode3_ch1_1dlut1_state; }
    int boxmode3_ch1_1dlut1_load() const { return m_boxmode3_ch1_1dlut1_load; }
    int boxmode3_ch1_1dlut2_state() const { return m_boxmode3_ch1_1dlut2_state; }
    int boxmode3_ch1_1dlut2_load() const { return m_boxmode3_ch1_1dlut2_load; }
    int boxmode3_ch1_3dlut_state() const { return m_boxmode3_ch1_3dlut_state; }
    int boxmode3_ch1_3dlut_load() const { return m_boxmode3_ch1_3dlut_load; }
    // Mode 3 ch1 has a range field but no input field. Mode 3 instead carries the box-level
    // input_type, output_type and output_form fields below.
    int boxmode3_ch1_range() const { return m_boxmode3_ch1_range; }
    int boxmode3_ch1_frm_state() const { return m_boxmode3_ch1_frm_state; }
    int boxmode3_ch1_frm_load() const { return m_boxmode3_ch1_frm_load; }
    int boxmode3_input_type() const { return m_boxmode3_input_type; }
    int boxmode3_output_type() const { return m_boxmode3_output_type; }
    int boxmode3_output_form() const { return m_boxmode3_output_form; }
    // Only mode 1 has a signal field; modes 2 and 3 have no counterpart.
    int boxmode1_ch1_signal() const { return m_boxmode1_ch1_signal; }

    // Every inline setter passes its own field, the new value and its own change signal to
    // mncp::setIfChanged. That signal must be the one the matching Q_PROPERTY line names as
    // NOTIFY. If a copied line pairs a field with another field's signal, the QML bindings on the
    // real property go stale.
    void setBoxmode1_1dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode1_1dlut_inbit, value, &Quorbel::boxmode1_1dlut_inbitChanged); }
    void setBoxmode1_1dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode1_1dlut_outbit, value, &Quorbel::boxmode1_1dlut_outbitChanged); }
    void setBoxmode1_3dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode1_3dlut_inbit, value, &Quorbel::boxmode1_3dlut_inbitChanged); }
    void setBoxmode1_3dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode1_3dlut_outbit, value, &Quorbel::boxmode1_3dlut_outbitChanged); }
    void setBoxmode1_3dlut_size(int value) { mncp::setIfChanged(this, m_boxmode1_3dlut_size, value, &Quorbel::boxmode1_3dlut_sizeChanged); }
    void setBoxmode2_1dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode2_1dlut_inbit, value, &Quorbel::boxmode2_1dlut_inbitChanged); }
    void setBoxmode2_1dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode2_1dlut_outbit, value, &Quorbel::boxmode2_1dlut_outbitChanged); }
    void setBoxmode2_3dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode2_3dlut_inbit, value, &Quorbel::boxmode2_3dlut_inbitChanged); }
    void setBoxmode2_3dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode2_3dlut_outbit, value, &Quorbel::boxmode2_3dlut_outbitChanged); }
    void setBoxmode2_3dlut_size(int value) { mncp::setIfChanged(this, m_boxmode2_3dlut_size, value, &Quorbel::boxmode2_3dlut_sizeChanged); }
    void setBoxmode3_1dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode3_1dlut_inbit, value, &Quorbel::boxmode3_1dlut_inbitChanged); }
    void setBoxmode3_1dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode3_1dlut_outbit, value, &Quorbel::boxmode3_1dlut_outbitChanged); }
    void setBoxmode3_3dlut_inbit(int value) { mncp::setIfChanged(this, m_boxmode3_3dlut_inbit, value, &Quorbel::boxmode3_3dlut_inbitChanged); }
    void setBoxmode3_3dlut_outbit(int value) { mncp::setIfChanged(this, m_boxmode3_3dlut_outbit, value, &Quorbel::boxmode3_3dlut_outbitChanged); }
    void setBoxmode3_3dlut_size(int value) { mncp::setIfChanged(this, m_boxmode3_3dlut_size, value, &Quorbel::boxmode3_3dlut_sizeChanged); }
    void setBoxmode1_ch1_1dlut1_state(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_1dlut1_state, value, &Quorbel::boxmode1_ch1_1dlut1_stateChanged); }
    void setBoxmode1_ch1_1dlut1_load(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_1dlut1_load, value, &Quorbel::boxmode1_ch1_1dlut1_loadChanged); }
    void setBoxmode1_ch1_1dlut2_state(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_1dlut2_state, value, &Quorbel::boxmode1_ch1_1dlut2_stateChanged); }
    void setBoxmode1_ch1_1dlut2_load(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_1dlut2_load, value, &Quorbel::boxmode1_ch1_1dlut2_loadChanged); }
    void setBoxmode1_ch1_3dlut_state(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_3dlut_state, value, &Quorbel::boxmode1_ch1_3dlut_stateChanged); }
    void setBoxmode1_ch1_3dlut_load(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_3dlut_load, value, &Quorbel::boxmode1_ch1_3dlut_loadChanged); }
    void setBoxmode1_ch1_input(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_input, value, &Quorbel::boxmode1_ch1_inputChanged); }
    void setBoxmode1_ch1_range(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_range, value, &Quorbel::boxmode1_ch1_rangeChanged); }
    // The only per-mode setter defined out of line; all its neighbours are one-line setIfChanged
    // calls.
    void setBoxmode1_ch1_frm_state(int value);
    void setBoxmode1_ch1_frm_load(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_frm_load, value, &Quorbel::boxmode1_ch1_frm_loadChanged); }
    void setBoxmode2_ch1_1dlut1_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_1dlut1_state, value, &Quorbel::boxmode2_ch1_1dlut1_stateChanged); }
    void setBoxmode2_ch1_1dlut1_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_1dlut1_load, value, &Quorbel::boxmode2_ch1_1dlut1_loadChanged); }
    void setBoxmode2_ch1_1dlut2_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_1dlut2_state, value, &Quorbel::boxmode2_ch1_1dlut2_stateChanged); }
    void setBoxmode2_ch1_1dlut2_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_1dlut2_load, value, &Quorbel::boxmode2_ch1_1dlut2_loadChanged); }
    void setBoxmode2_ch1_3dlut_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_3dlut_state, value, &Quorbel::boxmode2_ch1_3dlut_stateChanged); }
    void setBoxmode2_ch1_3dlut_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_3dlut_load, value, &Quorbel::boxmode2_ch1_3dlut_loadChanged); }
    void setBoxmode2_ch1_input(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_input, value, &Quorbel::boxmode2_ch1_inputChanged); }
    void setBoxmode2_ch1_range(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_range, value, &Quorbel::boxmode2_ch1_rangeChanged); }
    void setBoxmode2_ch1_frm_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_frm_state, value, &Quorbel::boxmode2_ch1_frm_stateChanged); }
    void setBoxmode2_ch1_frm_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch1_frm_load, value, &Quorbel::boxmode2_ch1_frm_loadChanged); }
    void setBoxmode2_ch2_1dlut1_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_1dlut1_state, value, &Quorbel::boxmode2_ch2_1dlut1_stateChanged); }
    void setBoxmode2_ch2_1dlut1_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_1dlut1_load, value, &Quorbel::boxmode2_ch2_1dlut1_loadChanged); }
    void setBoxmode2_ch2_1dlut2_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_1dlut2_state, value, &Quorbel::boxmode2_ch2_1dlut2_stateChanged); }
    void setBoxmode2_ch2_1dlut2_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_1dlut2_load, value, &Quorbel::boxmode2_ch2_1dlut2_loadChanged); }
    void setBoxmode2_ch2_3dlut_state(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_3dlut_state, value, &Quorbel::boxmode2_ch2_3dlut_stateChanged); }
    void setBoxmode2_ch2_3dlut_load(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_3dlut_load, value, &Quorbel::boxmode2_ch2_3dlut_loadChanged); }
    void setBoxmode2_ch2_input(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_input, value, &Quorbel::boxmode2_ch2_inputChanged); }
    void setBoxmode2_ch2_range(int value) { mncp::setIfChanged(this, m_boxmode2_ch2_range, value, &Quorbel::boxmode2_ch2_rangeChanged); }
    void setBoxmode3_ch1_1dlut1_state(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_1dlut1_state, value, &Quorbel::boxmode3_ch1_1dlut1_stateChanged); }
    void setBoxmode3_ch1_1dlut1_load(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_1dlut1_load, value, &Quorbel::boxmode3_ch1_1dlut1_loadChanged); }
    void setBoxmode3_ch1_1dlut2_state(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_1dlut2_state, value, &Quorbel::boxmode3_ch1_1dlut2_stateChanged); }
    void setBoxmode3_ch1_1dlut2_load(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_1dlut2_load, value, &Quorbel::boxmode3_ch1_1dlut2_loadChanged); }
    void setBoxmode3_ch1_3dlut_state(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_3dlut_state, value, &Quorbel::boxmode3_ch1_3dlut_stateChanged); }
    void setBoxmode3_ch1_3dlut_load(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_3dlut_load, value, &Quorbel::boxmode3_ch1_3dlut_loadChanged); }
    void setBoxmode3_ch1_range(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_range, value, &Quorbel::boxmode3_ch1_rangeChanged); }
    void setBoxmode3_ch1_frm_state(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_frm_state, value, &Quorbel::boxmode3_ch1_frm_stateChanged); }
    void setBoxmode3_ch1_frm_load(int value) { mncp::setIfChanged(this, m_boxmode3_ch1_frm_load, value, &Quorbel::boxmode3_ch1_frm_loadChanged); }
    void setBoxmode3_input_type(int value) { mncp::setIfChanged(this, m_boxmode3_input_type, value, &Quorbel::boxmode3_input_typeChanged); }
    void setBoxmode3_output_type(int value) { mncp::setIfChanged(this, m_boxmode3_output_type, value, &Quorbel::boxmode3_output_typeChanged); }
    void setBoxmode3_output_form(int value) { mncp::setIfChanged(this, m_boxmode3_output_form, value, &Quorbel::boxmode3_output_formChanged); }
    void setBoxmode1_ch1_signal(int value) { mncp::setIfChanged(this, m_boxmode1_ch1_signal, value, &Quorbel::boxmode1_ch1_signalChanged); }

    // ---- commands (the pages' only way to act on the box) -------------------
    Q_INVOKABLE void sendKey(DeviceBase::mncp_key_code key);
    // Both arguments are plain ints from QML, so the types allow any value. The existing comment
    // on keyCommand covers where a rotary code goes next.
    Q_INVOKABLE void sendRotary(int type, int number);
    // func is spelled Quorbel::LutFunc in these signatures so moc records the same fully qualified
    // name that Q_ENUM registered. This is what lets QML pass the enum. type comes from
    // DeviceBase::LutType.
    Q_INVOKABLE void setLut(LutType type, Quorbel::LutFunc func, int id, bool on);
    // Like setLut but without an on flag, and it returns nothing to the caller.
    Q_INVOKABLE void loadLut(LutType type, Quorbel::LutFunc func, int id);
    // The file senders return true when the command is queued, false when it
    // was refused (unknown LUT, or a file that is missing, unreadable, empty
    // or too large): nothing is sent then, so no slot is wiped with nothing.
    Q_INVOKABLE bool sendLutFile(LutType type, Quorbel::LutFunc func, int id, QUrl url, int bitsize);
    // Takes the same arguments as sendLutFile and reports refusal the same way. The private
    // sendLutPayload carries a save flag next to the same type, func, id and bitsize.
    Q_INVOKABLE bool saveLutFile(LutType type, Quorbel::LutFunc func, int id, QUrl url, int bitsize);
    // Returns void, unlike the file senders, so a QML caller gets no answer on whether the command
    // was queued. The LUT comes as a QString rather than a file URL.
    Q_INVOKABLE void sendLutArray(LutType type, Quorbel::LutFunc func, int id, QString array, int bitsize);
    Q_INVOKABLE void saveLutArray(LutType type, Quorbel::LutFunc func, int id, QString array, int bitsize);
    // Returns bool like the LUT file senders, but takes only a frame id and a URL, with no LUT
    // type, function or bitsize.
    Q_INVOKABLE bool sendFrame(int id, QUrl url);
    Q_INVOKABLE bool saveFrame(int id, QUrl url);
    // isFrameSwitch below answers for exactly these two arguments.
    Q_INVOKABLE void setFrame(int id, bool on);
    // Whether the command (protocol, request) is the one setFrame queues for
    // these arguments, for a page that takes a refused switch back.
    Q_INVOKABLE bool isFrameSwitch(int protocol, int request, int id, bool on) const;
    // Like loadLut, it takes only an id and returns nothing.
    Q_INVOKABLE void loadFrame(int id);
    // False when nothing was sent: a page must not announce a change then.
    Q_INVOKABLE bool setUserIP(QString address, QString mask, QString gate);
    // One argument, while setInputRange also names the input. queryRangeFollowUp is the private
    // follow-up whose name matches these range commands.
    Q_INVOKABLE void setRange(int range);
    // The range properties exist for boxmode1_ch1, boxmode2_ch1, boxmode2_ch2 and boxmode3_ch1.
    Q_INVOKABLE void setInputRange(int input, int rangelut);
    Q_INVOKABLE void setInputSignal(int input);
    // Three plain ints with no range set by the types. The private sendTpgWord takes a request and
    // one quint32 word.
    Q_INVOKABLE void setSignalRGB(int r, int g, int b);
    // Same shape as setSignalRGB, with the components named Y, Cb and Cr.
    Q_INVOKABLE void setSignalYCbCr(int y, int cb, int cr);
    // The argument name matches the boxmode3_output_type property.
    Q_INVOKABLE void setSignalOut(int output_type);
    // The argument name matches the boxmode3_output_form property.
    Q_INVOKABLE void setSignalForm(int output_form);
    // Returns bool like sendFrame, but takes no frame id.
    Q_INVOKABLE bool sendFrameFile(QUrl url);
    // The box-wide counterpart in the model is box_anci, whose setter only stores and notifies.
    Q_INVOKABLE void setAnci(int option);
    // QML chooses between the two overloads by argument count. Results come back on the
    // anciCaptured signal, which carries the bytes and an int type.
    Q_INVOKABLE void captureAnci(QString id);
    // The overload with an extra index; both take the id as a QString.
    Q_INVOKABLE void captureAnci(QString id, int index);
    // The property near this command is cube_bit_def, whose setter is defined out of line.
    Q_INVOKABLE void setCube(int set);
    // Const and returns a QString for a protocol number, so QML can ask for text without touching
    // the model's state.
    Q_INVOKABLE QString getProtocolMessage(int protocol) const;

    // LUT commands shared by the methods above. They return whether the
    // function named a LUT of that type.
    bool set1DLut(LutFunc func, int id, bool on);
    // The existing comment covers the bool. The 3D versions below add a bitsize and the 1D ones do
    // not.
    bool set3DLut(LutFunc func, int id, bool on);
    // No bitsize parameter, unlike send3DLut.
    bool send1DLut(LutFunc func, int id, const mncp::Payload& data);
    bool send3DLut(LutFunc func, int id, const mncp::Payload& data, int bitsize);
    // The save counterparts take the same parameters as the send ones.
    bool save1DLut(LutFunc func, int id, const mncp::Payload& data);
    bool save3DLut(LutFunc func, int id, const mncp::Payload& data, int bitsize);

    // ---- queries ----------------------------------------------------------
    void queryBoxModeChState() { queryBasic(MNCP_BASIC_BOXMODE_CH_STATE); }
    // Each query here is a one-line call to queryBasic with its own MNCP_BASIC code. Adding a
    // query means one line here plus decoding the reply.
    void queryBoxMode1Lut1dAttr() { queryBasic(MNCP_BASIC_BOXMODE1_LUT1D_ATTR); }
    void queryBoxMode1Lut3dAttr() { queryBasic(MNCP_BASIC_BOXMODE1_LUT3D_ATTR); }
    void queryBoxMode1Ch1State() { queryBasic(MNCP_BASIC_BOXMODE1_CH1_STATE); }
    void queryBoxMode2Lut1dAttr() { queryBasic(MNCP_BASIC_BOXMODE2_LUT1D_ATTR); }
    void queryBoxMode2Lut3dAttr() { queryBasic(MNCP_BASIC_BOXMODE2_LUT3D_ATTR); }
    void queryBoxMode2Ch1State() { queryBasic(MNCP_BASIC_BOXMODE2_CH1_STATE); }
    void queryBoxMode2Ch2State() { queryBasic(MNCP_BASIC_BOXMODE2_CH2_STATE); }
    // The only mode-level query besides the LUT attributes. It pairs with the mode 3 input_type,
    // output_type and output_form fields.
    void queryBoxMode3SgState() { queryBasic(MNCP_BASIC_BOXMODE3_SG_STATE); }
    void queryBoxMode3Lut1dAttr() { queryBasic(MNCP_BASIC_BOXMODE3_LUT1D_ATTR); }
    void queryBoxMode3Lut3dAttr() { queryBasic(MNCP_BASIC_BOXMODE3_LUT3D_ATTR); }
    void queryBoxMode3Ch1State() { queryBasic(MNCP_BASIC_BOXMODE3_CH1_STATE); }
    // There are frame-state queries only for the ch1 of each mode, matching where the frm fields
    // exist.
    void queryBoxMode1Ch1FrmState() { queryBasic(MNCP_BASIC_BOXMODE1_CH1_FRM_STATE); }
    void queryBoxMode2Ch1FrmState() { queryBasic(MNCP_BASIC_BOXMODE2_CH1_FRM_STATE); }
    void queryBoxMode3Ch1FrmState() { queryBasic(MNCP_BASIC_BOXMODE3_CH1_FRM_STATE); }
    // Only mode 1 has a default-input query.
    void queryBoxMode1Ch1DefaultInput() { queryBasic(MNCP_BASIC_BOXMODE1_CH1_DEFAULT_INPUT); }
    void queryBoxAnci() { queryBasic(MNCP_BASIC_BOX_ANCI); }
    void queryBoxLutInterpolation() { queryBasic(MNCP_BASIC_BOX_LUT_INTERPOLATION); }
    // Out of line, unlike the queryBasic wrappers above.
    void queryQuorbelmetaInfo();
    void queryQuorbelinfo();

    // Public, while the reply decoders below are private. It takes only a request code, with no
    // payload.
    void handleChannelEvent(ushort request);

public slots:
    // A public slot with no arguments, so any no-argument signal can be connected to it.
    // m_queryTimer is the only timer member.
    void timerOut();
    // No arguments, so it only reacts to the focus event itself.
    void onGuiFocus();

signals:
    void boxModeChanged();
    void boxChChanged();
    void boxAnciChanged();
    void boxLutInterpolationChanged();
    void cubeBitDefChanged();
    // Declared for the cScopeStream property even though the address it reports stays fixed while
    // the object lives.
    void cScopeStreamChanged();
    void boxmode1_1dlut_inbitChanged();
    void boxmode1_1dlut_outbitChanged();
    void boxmode1_3dlut_inbitChanged();
    void boxmode1_3dlut_outbitChanged();
    void boxmode1_3dlut_sizeChanged();
    void boxmode2_1dlut_inbitChanged();
    void boxmode2_1dlut_outbitChanged();
    void boxmode2_3dlut_inbitChanged();
    void boxmode2_3dlut_outbitChanged();
    void boxmode2_3dlut_sizeChanged();
    void boxmode3_1dlut_inbitChanged();
    void boxmode3_1dlut_outbitChanged();
    void boxmode3_3dlut_inbitChanged();
    void boxmode3_3dlut_outbitChanged();
    void boxmode3_3dlut_sizeChanged();
    void boxmode1_ch1_1dlut1_stateChanged();
    void boxmode1_ch1_1dlut1_loadChanged();
    void boxmode1_ch1_1dlut2_stateChanged();
    void boxmode1_ch1_1dlut2_loadChanged();
    void boxmode1_ch1_3dlut_stateChanged();
    void boxmode1_ch1_3dlut_loadChanged();
    void boxmode1_ch1_inputChanged();
    void boxmode1_ch1_rangeChanged();
    void boxmode1_ch1_frm_stateChanged();
    void boxmode1_ch1_frm_loadChanged();
    void boxmode2_ch1_1dlut1_stateChanged();
    void boxmode2_ch1_1dlut1_loadChanged();
    void boxmode2_ch1_1dlut2_stateChanged();
    void boxmode2_ch1_1dlut2_loadChanged();
    void boxmode2_ch1_3dlut_stateChanged();
    void boxmode2_ch1_3dlut_loadChanged();
    void boxmode2_ch1_inputChanged();
    void boxmode2_ch1_rangeChanged();
    void boxmode2_ch1_frm_stateChanged();
    void boxmode2_ch1_frm_loadChanged();
    void boxmode2_ch2_1dlut1_stateChanged();
    void boxmode2_ch2_1dlut1_loadChanged();
    void boxmode2_ch2_1dlut2_stateChanged();
    void boxmode2_ch2_1dlut2_loadChanged();
    void boxmode2_ch2_3dlut_stateChanged();
    void boxmode2_ch2_3dlut_loadChanged();
    void boxmode2_ch2_inputChanged();
    void boxmode2_ch2_rangeChanged();
    void boxmode3_ch1_1dlut1_stateChanged();
    void boxmode3_ch1_1dlut1_loadChanged();
    void boxmode3_ch1_1dlut2_stateChanged();
    void boxmode3_ch1_1dlut2_loadChanged();
    void boxmode3_ch1_3dlut_stateChanged();
    void boxmode3_ch1_3dlut_loadChanged();
    void boxmode3_ch1_rangeChanged();
    void boxmode3_ch1_frm_stateChanged();
    void boxmode3_ch1_frm_loadChanged();
    void boxmode3_input_typeChanged();
    void boxmode3_output_typeChanged();
    void boxmode3_output_formChanged();
    void boxmode1_ch1_signalChanged();
    // Carries the captured bytes and an int type. It is the only result signal tied to
    // captureAnci.
    void anciCaptured(QByteArray data, int type);
    // Takes no arguments, so a receiver learns only that it was emitted.
    void frameClear();

private:
    // Private decoders for replies; processData is the public entry point that takes incoming
    // data.
    void handleBasicInfo(const QByteArray& data);
    void handleCaptureFrame(const QByteArray& data);
    void handleCaptureAnci(const QByteArray& data);
    void handleMeter(const QByteArray& data);
    // mode picks which boxmodeN attribute group is meant. cube separates the 3D triple from the 1D
    // pair.
    void processLutAttributes(const QByteArray& data, int mode, bool cube);
    // Indexed by a record number rather than a mode. Mode 2 needs two channel groups, so a mode
    // alone would not pick one.
    void processChannelState(const QByteArray& data, int record);
    // Indexed by mode, because each mode has exactly one frame pair, always on ch1.
    void processFrameState(const QByteArray& data, int mode);
    // Const and returns bool, given a label, the reply bytes and a size. It answers a question and
    // leaves the model unchanged.
    bool recordFits(const char* who, const QByteArray& data, int size) const;
    // Private here but virtual in DeviceBase. Calls made through the base class still reach these
    // overrides, because access is checked against the static type.
    void socketDisconnected() override;
    void socketConnected() override;

    // Shared by the LUT commands. The bool matches the public set/send/save helpers, which answer
    // whether the function named a LUT of that type.
    bool lutCommand(LutType type, LutFunc func, quint16 request, const mncp::Payload& data);
    // The key command and what follows it, for any code a key or a rotary
    // control produces.
    void keyCommand(quint16 code);
    // Every query method above ends here. Changing the protocol or adding a payload on this one
    // line changes all of them at once.
    void queryBasic(quint16 request) { appendCmd(MNCP_PROTOCOL_BASIC_INFO, request); }
    // Follow-up queries after a command, by the active mode and channel.
    void queryLutStateFollowUp();
    // Follow-up after range commands, by the active mode and channel.
    void queryRangeFollowUp();
    // Follow-up after frame commands, by the active mode and channel.
    void queryFrameStateFollowUp();
    // The scope data lives in m_scopeStream; this is the private step that stops it.
    void stopScopes();
    // The save flag is what separates the send and save variants of the same LUT payload.
    bool sendLutPayload(LutType type, LutFunc func, int id, const mncp::Payload& data, int bitsize, bool save);
    // One request code and a 32-bit word. The signal-generator setters take separate ints.
    void sendTpgWord(quint16 request, quint32 word);

    // 0 before the first reply. Mode-2 channel fields use ch1 and ch2, so 0 names neither.
    int m_box_ch = 0;
    // 0 until a reply sets it. The modes are 1 to 3, so 0 means no mode is known yet.
    int m_box_mode = 0;
    int m_box_anci = 0;
    // Starts at 3, not 0, so cube_bit_def has a value before the box reports one.
    int m_cube_bit_def = 3;
    // All mode attributes start at 0 and hold until a reply replaces them.
    int m_boxmode1_1dlut_inbit = 0;
    int m_boxmode1_1dlut_outbit = 0;
    int m_boxmode1_3dlut_inbit = 0;
    int m_boxmode1_3dlut_outbit = 0;
    int m_boxmode1_3dlut_size = 0;
    int m_boxmode2_1dlut_inbit = 0;
    int m_boxmode2_1dlut_outbit = 0;
    int m_boxmode2_3dlut_inbit = 0;
    int m_boxmode2_3dlut_outbit = 0;
    int m_boxmode2_3dlut_size = 0;
    int m_boxmode3_1dlut_inbit = 0;
    int m_boxmode3_1dlut_outbit = 0;
    int m_boxmode3_3dlut_inbit = 0;
    int m_boxmode3_3dlut_outbit = 0;
    int m_boxmode3_3dlut_size = 0;
    // All channel states start at 0. Until the matching query is answered, QML sees 0, not the
    // box's real state.
    int m_boxmode1_ch1_1dlut1_state = 0;
    int m_boxmode1_ch1_1dlut1_load = 0;
    int m_boxmode1_ch1_1dlut2_state = 0;
    int m_boxmode1_ch1_1dlut2_load = 0;
    int m_boxmode1_ch1_3dlut_state = 0;
    int m_boxmode1_ch1_3dlut_load = 0;
    int m_boxmode1_ch1_input = 0;
    int m_boxmode1_ch1_range = 0;
    int m_boxmode1_ch1_frm_state = 0;
    int m_boxmode1_ch1_frm_load = 0;
    int m_boxmode2_ch1_1dlut1_state = 0;
    int m_boxmode2_ch1_1dlut1_load = 0;
    int m_boxmode2_ch1_1dlut2_state = 0;
    int m_boxmode2_ch1_1dlut2_load = 0;
    int m_boxmode2_ch1_3dlut_state = 0;
    int m_boxmode2_ch1_3dlut_load = 0;
    int m_boxmode2_ch1_input = 0;
    int m_boxmode2_ch1_range = 0;
    int m_boxmode2_ch1_frm_state = 0;
    int m_boxmode2_ch1_frm_load = 0;
    int m_boxmode2_ch2_1dlut1_state = 0;
    int m_boxmode2_ch2_1dlut1_load = 0;
    int m_boxmode2_ch2_1dlut2_state = 0;
    int m_boxmode2_ch2_1dlut2_load = 0;
    int m_boxmode2_ch2_3dlut_state = 0;
    int m_boxmode2_ch2_3dlut_load = 0;
    int m_boxmode2_ch2_input = 0;
    int m_boxmode2_ch2_range = 0;
    int m_boxmode3_ch1_1dlut1_state = 0;
    int m_boxmode3_ch1_1dlut1_load = 0;
    int m_boxmode3_ch1_1dlut2_state = 0;
    int m_boxmode3_ch1_1dlut2_load = 0;
    int m_boxmode3_ch1_3dlut_state = 0;
    int m_boxmode3_ch1_3dlut_load = 0;
    int m_boxmode3_ch1_range = 0;
    int m_boxmode3_ch1_frm_state = 0;
    int m_boxmode3_ch1_frm_load = 0;
    int m_boxmode3_input_type = 0;
    int m_boxmode3_output_type = 0;
    int m_boxmode3_output_form = 0;
    int m_boxmode1_ch1_signal = 0;
    // Starts at 1, unlike most fields here, so QML's first read of box_lut_interpolation is 1, not
    // 0.
    int m_box_lut_interpolation = 1;

    // Null until assigned, so any code that uses it must run after that assignment.
    QTimer* m_queryTimer = nullptr;
    // Starts from kQueryDelayMs. setQueryDelay overwrites it with whatever value it is given.
    int m_queryDelayMs = kQueryDelayMs;
    // The same type processData receives, kept as a member so it outlives that call.
    transport_header m_lastHeader;
    // Held by value, so its lifetime is the Quorbel's. The pointer from getScopeStream must not be
    // kept after the model is destroyed.
    ScopeStream m_scopeStream;
};

#endif // QUORBEL_H
