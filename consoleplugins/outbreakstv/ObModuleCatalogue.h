// The modules the outbreak products on this machine offer, read through the rule wizard's catalogue
// of "Outbreak.ini": a product's plug-in library serves the kinds it has items of.
#pragma once
#include "consoleplugins/outbreakstv/ObPolicyRules.h"
#include "outbreak/rulewizard/ObCatalog.h"

#include <string>

// The libraries of the catalogue's products by kind, in catalogue order.
ObModules ObCatalogModules(const rulewiz::ObCatalog& catalog);
// False when the catalogue is missing or names no product whose library exists; the wizard's
// message then goes to the message-box sink, as there is no language library.
bool ObReadModuleCatalogue(const std::u16string& catalogueFile, ObModules* modules);
