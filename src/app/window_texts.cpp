#include "app/window_texts.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace corvalen {
namespace {

constexpr WindowText kRussian[] = {
    // The port and the adapter.
    {"port.open_failed", "Ошибка открытия порта"},
    {"port.get_settings_failed", "Ошибка получения параметров порта"},
    {"port.set_settings_failed", "Ошибка установки параметров порта"},
    {"port.adapter_setup_failed", "Ошибка настройки адаптера"},
    {"port.gateway_setup_failed", "Ошибка настройки шлюза"},
    // The connection diagram.
    {"picture.missing",
     "Невозможно отобразить схему подключения,\n"
     "(не найден файл картинки). Или подключайте\n"
     "по даташиту, или скачайте полную версию\n"
     "программы с сайта %s"},
    {"picture.unreadable", "Невозможно отобразить схему подключения:\nфайл картинки %s не читается"},
    // What an operation ended with.
    {"result.send_failed", "Ошибка загрузки пакета"},
    {"result.receive_failed", "Ошибка приёма пакета"},
    {"result.two_ones", "Ошибка, с шины считаны две единицы"},
    {"result.bad_crc", "Ошибка CRC"},
    {"result.bus_changed", "Ошибка, состав шины изменился во время поиска"},
    {"result.bad_crc16", "Ошибка CRC16"},
    {"result.bad_crc8", "Ошибка CRC8"},
    {"result.reads_differ", "Ошибка, два чтения дали разные данные"},
    {"result.scratchpad_mismatch", "Ошибка, блокнот не совпал с записанным"},
    {"result.write_protected", "Ошибка, страница защищена от записи"},
    {"result.copy_refused", "Ошибка, микросхема отказала в копировании"},
    {"result.needs_consent", "Ошибка, запись установила бы защиту"},
    {"result.read_only_chip", "Ошибка, для программирования нужен импульс 12 В (vpp:)"},
    {"result.out_of_range", "Ошибка, адрес вне памяти микросхемы"},
    {"result.needs_overdrive", "Ошибка, микросхема отвечает только на скорости overdrive"},
    {"chip.eprom_from_command_line", "Ошибка, EPROM программируется только из командной строки (corvalen-cli --vpp)"},
    {"result.bits_only_clear", "Ошибка, биты EPROM можно только сбросить в 0"},
    {"result.not_programmed", "Ошибка, байт EPROM не запрограммировался"},
    {"result.stopped", "Операция прервана"},
    {"result.no_presence", "Ошибка, нет ответа на сброс шины"},
    {"result.shorted", "Ошибка, шина 1-Wire замкнута"},
    {"result.adapter_fault", "Ошибка адаптера"},
    {"result.readback_differs", "Ошибка, после записи микросхема содержит не то, что записано"},
    // Operations done.
    {"done.search", "Поиск завершён"},
    {"done.read", "Чтение завершено"},
    {"done.write", "Запись завершена"},
    {"done.nothing_to_write", "Запись не нужна: микросхема уже содержит эти данные"},
    {"backup.failed", "Ошибка сохранения резервной копии, запись не выполнена"},
    {"backup.saved", "Резервная копия: %s"},
    // Selection and the views.
    {"select.no_rom", "Не выбран ROM устройства"},
    {"select.no_row", "Не выбрана строка, содержащая ROM"},
    {"select.unknown_family", "Устройство семейства %s неизвестно программе"},
    {"view.not_hex", "Байт по адресу %sh не является шестнадцатеричным числом"},
    {"chip.no_such_register", "У микросхемы %s нет этого регистра"},
    // Questions.
    {"lock.question", "Уверены? Application Register после записи будет залочен!"},
    {"lock.cancelled", "Выполнение команды COPY&LOCK отменено!"},
    {"protect.question", "Уверены? После записи это станет необратимым: %s!"},
    {"protect.item", "байт %sh = %sh, %s"},
    {"protect.write", "защита от записи"},
    {"protect.eprom", "режим EPROM"},
    {"protect.cancelled", "Запись отменена!"},
    {"file.overwrite", "Текущий файл будет перезаписан, продолжить?"},
    {"file.wrong_size", "Файл %s содержит %s байт, а для %s нужен файл из %s байт"},
    // The About box.
    {"about.line1", "Бесплатная программа, демонстрирующая"},
    {"about.line2", "возможности чтения/записи микросхем"},
    {"about.line3", "EPROM с интерфейсом 1-Wire"},
    {"about.line4", "с помощью"},
    {"about.gateway", "шлюза Lumbrow"},
};

constexpr WindowText kEnglish[] = {
    {"port.open_failed", "Cannot open the port"},
    {"port.get_settings_failed", "Cannot get the port's settings"},
    {"port.set_settings_failed", "Cannot set the port's settings"},
    {"port.adapter_setup_failed", "Cannot set up the adapter"},
    {"port.gateway_setup_failed", "Cannot set up the gateway"},
    {"picture.missing",
     "Cannot show the connection diagram\n"
     "(the picture file is missing). Connect as the\n"
     "datasheet shows, or download the full version\n"
     "of the program from %s"},
    {"picture.unreadable", "Cannot show the connection diagram:\nthe picture file %s cannot be read"},
    {"result.send_failed", "Error sending a packet"},
    {"result.receive_failed", "Error receiving a packet"},
    {"result.two_ones", "Error: two ones were read from the bus"},
    {"result.bad_crc", "CRC error"},
    {"result.bus_changed", "Error: the devices on the bus changed during the search"},
    {"result.bad_crc16", "CRC16 error"},
    {"result.bad_crc8", "CRC8 error"},
    {"result.reads_differ", "Error: two reads gave different data"},
    {"result.scratchpad_mismatch", "Error: the scratchpad does not match what was written"},
    {"result.write_protected", "Error: the page is write-protected"},
    {"result.copy_refused", "Error: the chip refused the copy"},
    {"result.needs_consent", "Error: the write would set a protection"},
    {"result.read_only_chip", "Error: programming needs a 12 V pulse (vpp:)"},
    {"result.out_of_range", "Error: the address is outside the chip's memory"},
    {"result.needs_overdrive", "Error: the chip answers only at overdrive speed"},
    {"chip.eprom_from_command_line", "Error: an EPROM is programmed only from the command line (corvalen-cli --vpp)"},
    {"result.bits_only_clear", "Error: an EPROM's bits can only be cleared to 0"},
    {"result.not_programmed", "Error: the EPROM byte did not program"},
    {"result.stopped", "The operation was stopped"},
    {"result.no_presence", "Error: no device answered the bus reset"},
    {"result.shorted", "Error: the 1-Wire bus is shorted"},
    {"result.adapter_fault", "Adapter error"},
    {"result.readback_differs", "Error: after the write the chip does not hold what was written"},
    {"done.search", "Search finished"},
    {"done.read", "Read finished"},
    {"done.write", "Write finished"},
    {"done.nothing_to_write", "Nothing to write: the chip already holds these bytes"},
    {"backup.failed", "Cannot save the backup; nothing was written"},
    {"backup.saved", "Backup: %s"},
    {"select.no_rom", "No device ROM is selected"},
    {"select.no_row", "No row holding a ROM is selected"},
    {"select.unknown_family", "A device of family %s is not known to this program"},
    {"view.not_hex", "The byte at address %sh is not a hexadecimal number"},
    {"chip.no_such_register", "The %s has no such register"},
    {"lock.question", "Are you sure? The Application Register will be locked after the write!"},
    {"lock.cancelled", "The COPY&LOCK command is cancelled!"},
    {"protect.question", "Are you sure? After the write this cannot be undone: %s!"},
    {"protect.item", "byte %sh = %sh, %s"},
    {"protect.write", "write protection"},
    {"protect.eprom", "EPROM mode"},
    {"protect.cancelled", "The write is cancelled!"},
    {"file.overwrite", "The current file will be overwritten. Continue?"},
    {"file.wrong_size", "The file %s holds %s bytes; the %s needs a file of %s bytes"},
    {"about.line1", "A free program that shows how to read"},
    {"about.line2", "and write EPROM chips with"},
    {"about.line3", "a 1-Wire interface"},
    {"about.line4", "through"},
    {"about.gateway", "the Lumbrow gateway"},
};

std::atomic<Language> g_language{Language::kRussian};

const std::string_view* Find(std::span<const WindowText> table, std::string_view key) {
  const auto row = std::find_if(table.begin(), table.end(), [key](const WindowText& t) { return t.key == key; });
  return row == table.end() ? nullptr : &row->text;
}

}  // namespace

std::optional<Language> ParseLanguage(std::string_view word) {
  std::string lower;
  for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "ru") return Language::kRussian;
  if (lower == "en") return Language::kEnglish;
  return std::nullopt;
}

std::span<const WindowText> TextTable(Language language) {
  if (language == Language::kEnglish) return kEnglish;
  return kRussian;
}

void SetWindowLanguage(Language language) { g_language = language; }
Language WindowLanguage() { return g_language; }

std::string Tr(std::string_view key) {
  const std::string_view* text = Find(TextTable(WindowLanguage()), key);
  if (!text) text = Find(kRussian, key);
  return std::string(text ? *text : key);
}

std::string Tr(std::string_view key, std::initializer_list<std::string_view> values) {
  const std::string pattern = Tr(key);
  std::string out;
  auto value = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%s") == 0 && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace corvalen
