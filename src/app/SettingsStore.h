// What the window remembers between runs: its geometry, the folders last used to choose
// exposures and to save pictures, and the look (natural or not, response calibrated or not).
// Nothing is read or written by the window itself; the window program restores a window from
// the store before showing it and stores it when it closes, so that a window made anywhere else (and a first run, with nothing stored) starts as laid out.
#pragma once

#include <memory>

#include <QString>

class QSettings;
class TForm1;

namespace morvik::app {

class TSettingsStore {
public:
    // The user's settings of Morvik HDR (an INI file in the user's configuration folder, or
    // where QSettings::setPath for the INI format and the user scope points).
    TSettingsStore();
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // Puts what is stored onto the window; what is not stored is left as the window has it.
    void Restore(TForm1& form) const;
    // Stores the window's geometry, folders and look.
    void Store(const TForm1& form);

    QSettings& Settings() { return *FSettings; }

private:
    std::unique_ptr<QSettings> FSettings;
};

}  // namespace morvik::app
