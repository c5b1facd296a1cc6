// CSV import: decode, split, read patient records; what the reader found must come back unchanged
// after being written and read again.
#include "core/csv/csv_codec.h"
#include "core/csv/patient_csv.h"
#include "fuzz_input.h"
#include "platform/app_error.h"

using namespace vexo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    try {
        text = core::csv::CsvCodec::decode(fuzz::bytesOf(data, size));
    } catch (const platform::StorageError&) {
        return 0; // not UTF-8: refused as it should be
    }
    QList<QStringList> rows;
    try {
        rows = core::csv::CsvCodec::parse(text);
    } catch (const platform::StorageError&) {
        return 0; // a declared separator too long to be one: refused as it should be
    }
    core::csv::PatientCsv::readRecords(rows);
    const QByteArray written = core::csv::CsvCodec::encode(rows);
    if (core::csv::CsvCodec::parse(core::csv::CsvCodec::decode(written)) != rows)
        fuzz::fail("written rows read back differently");
    return 0;
}
