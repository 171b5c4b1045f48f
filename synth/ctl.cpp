// Module controllers: the records that say where a module keeps a parameter,
// its range and how it is shown, and the conversions between a controller's own
// units and the event scale 0..32768 that patterns, MIDI and the editors use.
//
// Invariants:
// - The storage is an omem block of tsynth_ctl records; its capacity is its
//   block size. Records past ctls_num are zero or stale and never read.
// - ctls_num <= TSYNTH_MAX_CTLS. Registration past the limit writes record 127,
//   which stays hidden (the storage has room for it).
// - Scaled controllers map event value v onto min + (max - min) * v / 32768;
//   direct controllers take the event value as the real value.
#include "base/olog.h"
#include "base/omem.h"
#include "synth/net.h"
#include <cstdio>
#include <cstring>

namespace {
tsynth_module* used_module(int mod_num, tsynth_net* net)
{
	return tsynth_module_used(mod_num, net) ? &net->mods[mod_num] : nullptr;
}

tsynth_ctl* find_ctl(int mod_num, int ctl_num, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || ctl_num < 0 || (uint32_t)ctl_num >= m->ctls_num) return nullptr;
	return &m->ctls[ctl_num];
}

uint32_t ctls_capacity(const tsynth_module* m)
{
	return m->ctls ? (uint32_t)(omem_get_size(m->ctls) / sizeof(tsynth_ctl)) : 0;
}

// Grows the storage to n records, the new ones zero; false when it cannot.
bool grow_ctls(tsynth_module* m, uint32_t n)
{
	if (n <= ctls_capacity(m)) return true;
	size_t bytes = (size_t)n * sizeof(tsynth_ctl);
	tsynth_ctl* c = m->ctls ? (tsynth_ctl*)omem_resize2(m->ctls, bytes) : (tsynth_ctl*)omem_znew(bytes, "tsynth_register_ctl");
	if (!c) return false;
	m->ctls = c;
	return true;
}

// min + (max - min) * v / 32768 for v in 0..32768, without 32-bit overflow on
// wide ranges.
int32_t scale_to_range(const tsynth_ctl* c, uint32_t v)
{
	int64_t range = (int64_t)c->max - c->min;
	return (int32_t)(c->min + ((range * v) >> 15));
}

const char* nth_option(const char* list, int32_t n, size_t* len)
{
	if (n < 0) return nullptr;
	const char* p = list;
	for (int32_t i = 0; i < n; i++) {
		p = strchr(p, ';');
		if (!p) return nullptr;
		p++;
	}
	const char* end = strchr(p, ';');
	*len = end ? (size_t)(end - p) : strlen(p);
	return p;
}
}

int tsynth_resize_ctls_storage(int mod_num, int n, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || n < 0) return -1;
	// One record beyond the limit is all registration can ever write.
	if (n > TSYNTH_MAX_CTLS + 1) n = TSYNTH_MAX_CTLS + 1;
	if (!grow_ctls(m, (uint32_t)n)) {
		m->ctls_num = 0;
		return -1;
	}
	return 0;
}

int tsynth_set_number_of_ctls(int mod_num, int n, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || n < 0) return -1;
	if (n > TSYNTH_MAX_CTLS) {
		olog_message("Controllers count limit for %s\n", m->name);
		n = TSYNTH_MAX_CTLS;
	}
	if (tsynth_resize_ctls_storage(mod_num, n, net) != 0) return -1;
	m->ctls_num = (uint32_t)n;
	return 0;
}

int tsynth_register_ctl(int mod_num, const char* name, const char* label, int min, int max, int def, int type,
	int32_t* val, int normal_value, int group, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m) return -1;
	uint32_t num = m->ctls_num;
	if (num + 1 > ctls_capacity(m)) {
		olog_message("Ctls storage resize for %s\n", m->name);
		if (!grow_ctls(m, num + 1)) return -1;
	}
	tsynth_ctl* c = &m->ctls[num];
	memset(c, 0, sizeof(*c));
	c->name = name;
	c->label = label;
	c->min = min;
	c->max = max;
	c->def = def;
	c->val = val;
	c->type = (uint8_t)type;
	c->group = (uint8_t)group;
	c->normal_value = normal_value == -1 ? max : normal_value;
	if (c->normal_value > max) olog_message("WARNING: ctl_normal_value > ctl_max in %s\n", name ? name : "");
	c->midi_pars1 = 0;
	c->midi_pars2 = 0xFF000000;   // number 0, mapped range 0 .. 255/200
	if (val) *val = def;
	if (num + 1 > TSYNTH_MAX_CTLS) {
		olog_message("Controllers count limit for %s\n", m->name);
		m->ctls_num = TSYNTH_MAX_CTLS;
	} else {
		m->ctls_num = num + 1;
	}
	return (int)num;
}

int tsynth_change_ctl_limits(int mod_num, int ctl_num, int min, int max, int normal_value, tsynth_net* net)
{
	tsynth_ctl* c = find_ctl(mod_num, ctl_num, net);
	if (!c) return -1;
	if (min >= 0) c->min = min;
	if (max >= 0) c->max = max;
	if (normal_value >= 0) c->normal_value = normal_value;
	if (c->normal_value > c->max)
		olog_message("WARNING: ctl_normal_value > ctl_max in %s\n", c->name ? c->name : "");
	if (c->val) {
		if (*c->val < c->min) *c->val = c->min;
		if (*c->val > c->max) *c->val = c->max;
	}
	return 0;
}

int tsynth_set_ctl_show_offset(int mod_num, int ctl_num, int offset, tsynth_net* net)
{
	tsynth_ctl* c = find_ctl(mod_num, ctl_num, net);
	if (!c) return -1;
	c->show_offset = offset;
	return 0;
}

int tsynth_set_ctl_flags(int mod_num, int ctl_num, uint32_t flags, tsynth_net* net)
{
	tsynth_ctl* c = find_ctl(mod_num, ctl_num, net);
	if (!c) return -1;
	c->show_flags = flags;
	return 0;
}

int tsynth_normalize_ctl_value(int mod_num, int ctl_num, int value, int from_min, tsynth_net* net)
{
	tsynth_module* m = used_module(mod_num, net);
	if (!m || ctl_num < 0) return -1;
	int64_t result;
	if ((uint32_t)ctl_num < m->ctls_num) {
		const tsynth_ctl* c = &m->ctls[ctl_num];
		int64_t r = from_min ? (int64_t)value : (int64_t)value - c->show_offset - c->min;
		if (c->type == TSYNTH_CTL_DIRECT) {
			result = r + c->min;
		} else if (r <= 0) {
			result = 0;
		} else {
			int64_t d = (int64_t)c->max - c->min;
			int64_t q = d > 0 ? (r << 15) / d : r << 15;
			// Rounded up so that the scaled store gives back at least r.
			if (r > ((q * d) >> 15)) q++;
			result = q;
		}
	} else if (ctl_num >= TSYNTH_MAX_CTLS) {
		// MIDI-out controllers: 0..31 carry 14 bits, the others 7 bits.
		result = ctl_num - TSYNTH_MAX_CTLS < 32 ? (int64_t)value * 2 : (int64_t)value * 256;
	} else {
		result = value;
	}
	// Below the range is the lowest event value, not the highest.
	if (result < 0) result = 0;
	if (result > 32768) result = 32768;
	return (int)result;
}

int tsynth_get_ctl_val_str(int mod_num, int ctl_num, int value, char* text, tsynth_net* net)
{
	if (!text) return -1;
	text[0] = 0;
	const tsynth_ctl* c = find_ctl(mod_num, ctl_num, net);
	if (!c) return -1;
	uint32_t v = value < 0 ? 0 : value > 32768 ? 32768 : (uint32_t)value;
	int32_t real = scale_to_range(c, v);
	const char* label = c->label ? c->label : "";
	if (!label[0]) {
		snprintf(text, TSYNTH_CTL_TEXT_SIZE, "%d", real + c->show_offset);
	} else if (c->type != TSYNTH_CTL_DIRECT || !strchr(label, ';')) {
		snprintf(text, TSYNTH_CTL_TEXT_SIZE, "%d %s", real + c->show_offset, label);
	} else {
		size_t len = 0;
		const char* opt = nth_option(label, real, &len);
		snprintf(text, TSYNTH_CTL_TEXT_SIZE, "%d %.*s", real, opt ? (int)len : 0, opt ? opt : "");
	}
	return 0;
}
