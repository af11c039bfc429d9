// Reading the outbreak catalogue's product libraries.
#include "consoleplugins/outbreakstv/ObModuleCatalogue.h"

#include "outbreak/rulewizard/RwTexts.h"

// Sorts the catalogue's plug-in paths into three lists by the kinds of item each entry has. An
// entry with triggers and actions lands in both lists, one without items in none. The file reader
// loads a catalogue and passes it through this sorting.
ObModules ObCatalogModules(const rulewiz::ObCatalog& catalog) {
    ObModules modules;
    for (size_t k = 0; k < catalog.EntryCount(); ++k) {
        const rulewiz::ObPluginEntry& entry = catalog.Entry(k);
        if (entry.Triggers().Count() > 0)
            modules.triggers.push_back(entry.pluginPath);
        if (entry.Actions().Count() > 0)
            modules.actions.push_back(entry.pluginPath);
        if (entry.Notifications().Count() > 0)
            modules.notifications.push_back(entry.pluginPath);
    }
    return modules;
}

bool ObReadModuleCatalogue(const std::u16string& catalogueFile, ObModules* modules) {
    rulewiz::RwModuleTexts texts(nullptr);
    rulewiz::ObCatalog catalog(texts);
    // Returns before the output is touched, so on failure the caller's modules stay as they were.
    if (!catalog.Load(catalogueFile))
        return false;
    *modules = ObCatalogModules(catalog);
    return true;
}
