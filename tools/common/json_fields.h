// Reading the tools' JSON files (the tag file, the memory file): how a value is
// shown in a message, the checks every file makes, and the one shape of every
// refusal, "FILE: ENTRY: field \"NAME\": REASON".
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <utility>

namespace tool_json {

// Where a mistake was found: the file, then the entries that lead to the field,
// outermost first ("station 2", then "value 3 \"level\"").
class Place {
  public:
    explicit Place(QString file) : file_(std::move(file)) {}
    const QString &file() const { return file_; }
    // Names the entry at `depth` (0 the outermost) and forgets any deeper one.
    void At(int depth, const QString &entry);
    // The entries named, ": " between them.
    QString Where() const;
    // "file: entries: field \"name\": what"; an empty field is left out.
    QString Fault(const QString &field, const QString &what) const;

  private:
    QString file_;
    QStringList entries_;
};

// A value as a message shows it: a text in quotes, a number, true, null, "an array"...
QString Shown(const QJsonValue &value);
// A number as a message shows it: up to 12 significant digits.
QString Number(double value);

// A whole number in [low, high]; otherwise false, and `what` says why.
bool WholeNumber(const QJsonValue &value, double low, double high, double *out, QString *what);
bool WholeNumber(const QJsonValue &value, int low, int high, int *out, QString *what);

// The address text a field gives: its text, or a whole number written out in full,
// however large, so that 17 and "17" agree and a message quotes the number the file
// holds. False for anything else.
bool AddressText(const QJsonValue &value, QString *text);

// False, with `error` naming the first field of `object` not in `known`, when there is
// one. `prefix` leads the field's name in the message ("line.", "signal.").
bool OnlyKnownFields(const QJsonObject &object, const QStringList &known, const QString &prefix,
                     const Place &place, QString *error);

// Reads the place's file as one JSON object; false, with `error` saying why, when it
// cannot be read, is not valid JSON (with the line and column) or is no object.
// `contents` names what the object should hold, for that message: "\"stations\"".
bool ReadObjectFile(const Place &place, const QString &contents, QJsonObject *object,
                    QString *error);

}  // namespace tool_json
