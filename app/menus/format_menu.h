// format_menu.h - a screen of the controller.
#pragma once

struct EnvData;

int format_menuFxn(EnvData* env);
