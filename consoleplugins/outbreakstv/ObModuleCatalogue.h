// The modules the outbreak products on this machine offer, from the catalogue "Outbreak.ini" of the
// Windows directory and each product's own ini file: a product's plug-in library serves the kinds
// it has items of.
#pragma once
#include "consoleplugins/outbreakstv/ObPolicyRules.h"

#include <string>

// False when the catalogue is missing or names no product.
bool ObReadModuleCatalogue(const std::u16string& catalogueFile, ObModules* modules);
// <Windows directory>\Outbreak.ini.
std::u16string ObCatalogueFile();
