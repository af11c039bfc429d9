// Ids the resource test library's script and the test share.
#pragma once
#define IDS_HELLO 1
#define IDS_LAST (31)
#define IDR_ONLYFRENCH 7
