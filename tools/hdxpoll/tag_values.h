// Values of tags: read out of the driver's local image and shown by the tag's
// display, or turned from the command line into the host byte format.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringList>

#include "driver_library.h"
#include "tag_file.h"

namespace hdxpoll {

struct TagReading {
    QJsonValue json;  // a number, or an array of them when the tag has several values
    QString text;     // the same for a table
};

// Reads `tag` from the local image through GetRegisterData.
TagReading ReadTagValue(const DriverExports &driver, const Tag &tag, bool multiStation);

// `values` as the host byte format for SetRegisterData, with the count it
// takes (bits, registers, two registers per area-10 value).
bool EncodeTagValues(const Tag &tag, const QStringList &values, QByteArray *data, int *count,
                     QString *error);

}  // namespace hdxpoll
