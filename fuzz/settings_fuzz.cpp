// rolvex.prm of any bytes: loaded with any serial-port count, then one setting
// stored over it as Install stores it.
#include "fuzz.h"
#include "storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterScratchFolder();
    fuzz::Input in(data, size);
    const int ports = in.number(0, 9);
    const int record = in.number(1, 4);
    const std::string typed = in.take(in.number(0, 40));
    const std::string file = in.rest();
    fuzz::writeWholeFile(storage::kParameterFile, file);

    storage::ModemSettings settings;
    settings.serialPortCount = static_cast<std::int16_t>(ports);
    storage::loadModemSettings(settings);
    const std::int64_t count = storage::countRecords(static_cast<std::int64_t>(file.size()), storage::kSettingSize);
    const std::string after = fuzz::readWholeFile(storage::kParameterFile);
    if (count == 0) {
        // No record: the four defaults are written from the start of the file.
        FUZZ_CHECK(after.size() == std::max<std::size_t>(file.size(), 140));
        FUZZ_CHECK(settings.initString.size() == 35 && settings.dialPrefix.size() == 35);
    } else {
        FUZZ_CHECK(after == file);
        for (int r = 1; r <= 4; ++r)
            FUZZ_CHECK(settings.member(r).size() == (r <= count ? 35u : 0u) || (r == 4 && settings.commPort == "0"));
    }

    storage::writeModemSetting(settings, record, typed);
    const std::string stored = fuzz::readWholeFile(storage::kParameterFile);
    FUZZ_CHECK(stored.size() >= static_cast<std::size_t>(record) * 35);
    FUZZ_CHECK(stored.substr(static_cast<std::size_t>(record - 1) * 35, 35) == settings.member(record));
    FUZZ_CHECK(settings.member(record) == storage::padded(storage::trimRight(storage::upper(typed)), 35));
    return 0;
}
