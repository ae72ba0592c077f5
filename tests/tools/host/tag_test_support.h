// What the tag tests share: a tag file of one tag, written to a temporary
// file and read with a stand-in for the driver's address parse (octal for
// areas 0 and 1, area 10 from 200), and the registers of host-format bytes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTextStream>

#include "tag_file.h"

namespace host_test {

// The registers, first on the wire first, that host-format bytes put in
// front of the driver: each register low byte first.
inline QList<int> Registers(const QByteArray &hostBytes) {
    QList<int> regs;
    for (int i = 0; i + 1 < hostBytes.size(); i += 2)
        regs.append(static_cast<uint8_t>(hostBytes.at(i)) |
                    (static_cast<uint8_t>(hostBytes.at(i + 1)) << 8));
    return regs;
}

// The tag of a file whose one tag is named "t" and has `fields` besides.
inline bool LoadOneTag(const QString &fields, hdxhost::Tag *tag, QString *error) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tags.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream(&file) << QStringLiteral("{\"tags\": [{\"name\": \"t\", %1}]}").arg(fields);
    file.close();
    hdxhost::TagFile tags;
    const hdxhost::AddressParse parse = [](int area, const QString &text) {
        bool ok = false;
        const int v = text.toInt(&ok, area <= 1 ? 8 : 10);
        return !ok ? -1 : area == 10 ? v - 200 : v;
    };
    if (!LoadTagFile(path, parse, &tags, error)) return false;
    *tag = tags.tags.first();
    return true;
}

}  // namespace host_test
