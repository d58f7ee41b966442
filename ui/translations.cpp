/*
 * Puts a new wxTranslations in place of the global one on each call, while the catalogue folders
 * are registered just once per process.
 */
#include "translations.h"

#include <wx/intl.h>
#include <wx/translation.h>

bool LoadTranslations(const wxString &language) {
  static const bool paths = [] {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(TUNEVOX_LOCALE_DIR);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(TUNEVOX_BUILD_LOCALE_DIR);
    return true;
  }();
  (void)paths;
  auto *translations = new wxTranslations;
  if (!language.empty()) translations->SetLanguage(language);
  // Set takes ownership and deletes the object installed before, so nothing here frees either.
  wxTranslations::Set(translations);
  translations->AddStdCatalog();  // the toolkit's own texts (buttons of stock dialogs), when installed
  return translations->AddCatalog("tunevox", wxLANGUAGE_ENGLISH_US);
}
