// hdxpoll's tag file: any bytes as the file, read with the driver's own address
// parse. A file that is refused says so with a message naming the file; one that is
// taken holds only tags the driver's image can store and passes the later check.
#include <QString>
#include <cmath>

#include "NR_HdxSeries.h"
#include "tag_file.h"
#include "tag_values.h"
#include "tool_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hdx_fuzz::InputFile input;
    input.Write(data, size);
    const hdxhost::AddressParse parse = [](int area, const QString &text) {
        return PLCAddressChangeIntef(static_cast<uint32_t>(area), &text);
    };
    hdxhost::TagFile file;
    QString error;
    if (!hdxhost::LoadTagFile(input.path(), parse, &file, &error)) {
        HDX_FUZZ_CHECK(error.startsWith(input.path() + QStringLiteral(": ")));
        return 0;
    }
    HDX_FUZZ_CHECK(error.isEmpty());
    for (const hdxhost::Tag &tag : file.tags) {
        HDX_FUZZ_CHECK(tag.area >= 0 && tag.area <= 13);
        HDX_FUZZ_CHECK(tag.start >= 0 && tag.count >= 1);
        HDX_FUZZ_CHECK(tag.start == parse(tag.area, tag.address));
        const int units = tag.DriverUnits();
        const int perElement = hdxhost::IsDoubleWordArea(tag.area) ? 2 : 1;
        HDX_FUZZ_CHECK(static_cast<int64_t>(tag.start) + units / perElement <=
                       hdxhost::AreaElements(tag.area));
        QString what;
        HDX_FUZZ_CHECK(hdxhost::DisplayFits(tag.area, tag.display, &what));
        HDX_FUZZ_CHECK(tag.order == hdxhost::WordOrder::CDAB ||
                       hdxhost::WordOrderFits(tag.display, tag.order, &what));
        HDX_FUZZ_CHECK(hdxhost::RadixFits(tag.display, tag.radix, &what));
        HDX_FUZZ_CHECK(!hdxhost::DisplayText(tag).isEmpty());
        // Engineering values can be turned back; a text has its registers.
        HDX_FUZZ_CHECK(std::isfinite(tag.scale) && tag.scale != 0 && std::isfinite(tag.offset));
        HDX_FUZZ_CHECK(!tag.Scaled() || hdxhost::IsScalable(tag.display));
        HDX_FUZZ_CHECK(tag.length >= 1 && tag.length <= 120);
        // The tag decodes from an image of zeros, its values one to a value.
        const hdxhost::TagReading reading =
            hdxhost::DecodeTagValues(tag, QByteArray(tag.count * tag.ValueBytes(), '\0'));
        HDX_FUZZ_CHECK(reading.decimals.size() == tag.count);
    }
    HDX_FUZZ_CHECK(hdxhost::CheckTagFile(file, &error));
    return 0;
}
