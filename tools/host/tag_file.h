// The tag file: which controller values to poll and how to show them, and the
// line and driver settings, read from JSON.
#pragma once

#include <QList>
#include <QSerialPort>
#include <QString>
#include <functional>
#include <vector>

#include "word_order.h"

namespace hdxhost {

// How a tag's registers are shown. s64, u64 and double take four registers
// (two area-10 values); string takes `length` registers of two characters;
// bcd16 and bcd32 show four and eight decimal digits, a nibble each.
enum class Display { Bit, S16, U16, S32, U32, Float, S64, U64, Double, String, Bcd16, Bcd32 };

// Which character of a string's register comes first: the high byte (the
// usual Modbus way) or the low.
enum class TextByteOrder { HighFirst, LowFirst };

// Where the four bytes of a 32-bit value lie in its two registers (word_order.h).
using tool_words::WordOrder;

// How a tag's numbers are written: decimal, or the bits of the register or
// 32-bit value in hexadecimal or binary.
enum class Radix { Decimal, Hex, Binary };

struct Tag {
    QString name;
    int area = 0;
    QString address;  // address text as the controller's manuals write it
    int start = 0;    // the parsed start address, in the area's units
    int count = 1;    // values shown
    int station = 1;
    Display display = Display::U16;
    WordOrder order = WordOrder::CDAB;  // 32- and 64-bit displays only
    Radix radix = Radix::Decimal;
    int length = 1;  // string: registers per text, two characters each
    TextByteOrder textOrder = TextByteOrder::HighFirst;  // string only
    // Engineering values: shown = raw * scale + offset, in `unit`.
    double scale = 1;
    double offset = 0;
    QString unit;

    // Units the driver is asked for: bits, registers, or two per area-10 value.
    int DriverUnits() const;
    // Elements of the area each value spans: one bit, registers, or area-10 values.
    int ElementsPerValue() const;
    // Elements of the area all the tag's values span.
    int Elements() const { return count * ElementsPerValue(); }
    // Bytes of one value in the host byte format.
    int ValueBytes() const;
    // A scale or offset turns the raw value into another.
    bool Scaled() const { return scale != 1 || offset != 0; }
};

struct LineSettings {
    QString device;
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    int timeoutMs = 200;  // wait for the first byte of a reply
    // A lost station's poll blocks are passed over but one, sent at once and
    // then this often to see whether it is back; 0: polled as any other.
    int probeMs = 5000;
    // How long after its request a late reply is still known for what it
    // answers; 0: ten timeouts, at least 2 s.
    int lateMs = 0;
};

struct DriverSettings {
    int maxUnitsPerRequest = 32;
    int retryLimit = 3;
    bool multiStation = false;
    int defaultStation = 1;
    bool relayMode = false;
    int localLinkId = 0;
};

struct TagFile {
    QString path;
    LineSettings line;
    DriverSettings driver;
    QList<Tag> tags;
    // A file of several lines ("lines": [...]) holds one entry per line, each
    // with its name, its own line and driver settings (this file's are their
    // defaults), its tags and, if named, a library file of its own; the file's
    // own tags are then empty.
    std::vector<TagFile> lines;
    QString lineName;  // an entry of `lines`: the line's name
    QString library;   // an entry of `lines`: its library file, empty for a copy
};

// The driver's own address parse: start address, or negative for a bad text.
using AddressParse = std::function<int(int area, const QString &text)>;

// Reads and checks `path`. On a mistake `error` names the file, the tag, the
// field and what is wrong, and the result is false.
bool LoadTagFile(const QString &path, const AddressParse &parse, TagFile *file, QString *error);
// The example tag file that --simulate polls when no other is named: the
// source tree's examples/panel.json in a build tree, else the installed copy
// beside the program.
QString ExampleTagFile();

// Checks the settings and tags once the command line has changed them.
bool CheckTagFile(const TagFile &file, QString *error);

QString DisplayName(Display display);
// The tag's display with its word order and radix where they are not the
// defaults: "u16", "u32 ABCD", "s16 hex".
QString DisplayText(const Tag &tag);
// bit for bit areas, s32 for area 10, u16 for the register areas.
Display DefaultDisplay(int area);
// Whether `display` suits the area's unit; `what` says why not.
bool DisplayFits(int area, Display display, QString *what);
bool ParseDisplay(const QString &text, Display *display);
// Every display's name, for messages: "bit, s16, ..., bcd32".
QString DisplayChoices();
// The displays of a 32- or 64-bit value, which have a word order: s32, u32,
// float, bcd32, s64, u64 and double.
bool IsWideDisplay(Display display);
// s64, u64 and double: four registers or two area-10 values.
bool Is64BitDisplay(Display display);
// Whether a scale and offset may turn the display's values into others: not
// for bits and texts.
bool IsScalable(Display display);

QString WordOrderName(WordOrder order);
// The order's name for `display`: its 64-bit form (GHEFCDAB) for 64-bit values.
QString WordOrderName(WordOrder order, Display display);
// The same as letters: the value's bytes, A the most significant, in wire order.
using tool_words::WordOrderLetters;
// ABCD, CDAB, BADC or DCBA, or their 64-bit forms ABCDEFGH, GHEFCDAB,
// BADCFEHG and HGFEDCBA; `is64` says whether a 64-bit form was given.
bool ParseWordOrder(const QString &text, WordOrder *order, bool *is64 = nullptr);
// Whether `order` suits `display`; only 32- and 64-bit values have a word
// order, and a 64-bit form (`named64`) names the order of a 64-bit value only.
bool WordOrderFits(Display display, WordOrder order, QString *what, bool named64 = false);

QString RadixName(Radix radix);
// dec, hex or bin.
bool ParseRadix(const QString &text, Radix *radix);
// Whether `radix` suits `display`; bits are shown as 0 and 1 only.
bool RadixFits(Display display, Radix radix, QString *what);
// high-first or low-first.
QString TextByteOrderName(TextByteOrder order);
bool ParseTextByteOrder(const QString &text, TextByteOrder *order);
bool ParseParity(const QString &text, QSerialPort::Parity *parity);
QString ParityName(QSerialPort::Parity parity);

// Areas: unit and how many elements the local image holds.
bool IsBitArea(int area);
bool IsDoubleWordArea(int area);
int AreaElements(int area);

}  // namespace hdxhost
