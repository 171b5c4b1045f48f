// Compact lists of short UTF-8 texts with a 7-bit attribute each (the file dialog
// marks folders with 1), and the "OMBLLIST" file they are kept in.
//
// The texts are packed in one block as: attribute | 0x80 (never 0), the text, a 0
// byte; in the order they were added or loaded. A separate array of offsets gives
// the list order, so sorting and moving only shuffle offsets.
#pragma once
#include <cstdint>

struct olist
{
	char* data;   // omem block of packed items
	uint32_t data_len;   // bytes of data in use
	uint32_t* offsets;   // omem array: for each item in list order, its attribute byte
	uint32_t count;
	int32_t selected;   // -1 = none
	int32_t view;   // kept for the list's user
};

void olist_init(olist* l);
void olist_deinit(olist* l);
void olist_clear(olist* l);
void olist_reset_selection(olist* l);
uint32_t olist_get_count(olist* l);
int olist_add_item(const char* text, uint32_t attr, olist* l);
void olist_delete_item(int index, olist* l);
void olist_move_item(int from, int to, olist* l);
// The item's text inside the data block, valid until the list changes.
const char* olist_get_item(int index, olist* l);
uint32_t olist_get_attr(int index, olist* l);
// Folders (attribute 1) first, then by bytes; stable otherwise.
void olist_sort(olist* l);
int olist_save(const char* name, olist* l);
int olist_load(const char* name, olist* l);
