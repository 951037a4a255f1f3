#include "base/provenance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/errors.h"
#include "base/named_parameters.h"

namespace pixelsalvager {
namespace {

/// The environment variable of reproducible builds that pins "now".
constexpr const char* kSourceDateEpoch = "SOURCE_DATE_EPOCH";

std::string iso_utc(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

/// The text of one byte on a card: itself when printable ASCII, else escaped.
std::string card_unit(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') return "\\\\";
    if (u < 0x20 || u >= 0x7f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", u);
        return escape;
    }
    return std::string(1, c);
}

}  // namespace

std::string run_date() {
    const char* pinned = std::getenv(kSourceDateEpoch);
    if (!pinned)
        return iso_utc(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    // Reproducible builds: a decimal count of seconds since the epoch, nothing else.
    const std::string text = pinned;
    errno = 0;
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    // Up to 9999-12-31T23:59:59Z, the last date that ISO 8601 writes in four digits.
    constexpr long long kLastSecond = 253402300799LL;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        errno == ERANGE || *end != '\0' || seconds > kLastSecond)
        throw InputError(std::string(kSourceDateEpoch) + "='" + text +
                         "': not a number of seconds since 1970-01-01 UTC");
    return iso_utc(static_cast<std::time_t>(seconds));
}

std::vector<std::pair<std::string, std::string>> named_settings(
    const ParameterSet& p, const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const NamedSetting& s : settings_of(p, "")) settings.emplace_back(s.name, s.value);
    settings.insert(settings.end(), extra.begin(), extra.end());
    return settings;
}

std::vector<std::string> provenance_lines(const Provenance& provenance) {
    std::vector<std::string> lines;
    lines.push_back(provenance.program + " " + provenance.version);
    lines.push_back("date = " + provenance.date);
    for (const auto& [name, value] : provenance.settings) lines.push_back(name + " = " + value);
    lines.push_back("stars_repaired = " + std::to_string(provenance.stars_repaired));
    lines.push_back("pixels_modified = " + std::to_string(provenance.pixels_modified));
    return lines;
}

std::vector<std::string> history_cards(const std::vector<std::string>& lines) {
    std::vector<std::string> cards;
    for (const std::string& line : lines) {
        std::vector<std::string> units;
        std::size_t left = 0;  // characters of the units not yet on a card
        for (const char c : line) {
            units.push_back(card_unit(c));
            left += units.back().size();
        }
        // A card is cut only between whole units (a byte or its escape), and a cut card
        // keeps its last column for the continuation mark, so every card reads back unit
        // by unit; what remains goes on one card as soon as it fits one.
        std::string card;
        for (const std::string& unit : units) {
            if (left > kHistoryCardText - card.size() &&
                card.size() + unit.size() > kHistoryCardText - 1) {
                cards.push_back(card + "\\");
                card.clear();
            }
            card += unit;
            left -= unit.size();
        }
        cards.push_back(card);
    }
    return cards;
}

}  // namespace pixelsalvager
