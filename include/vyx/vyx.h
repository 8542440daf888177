#pragma once
// The whole public API.
#include "vyx/i_zrp_audio_ctrl.h"
#include "vyx/i_zrp_audio_effect_ctrl.h"
#include "vyx/i_zrp_audio_record_ctrl.h"
#include "vyx/i_zrp_context.h"
#include "vyx/i_zrp_delegate.h"
#include "vyx/i_zrp_ptt.h"
#include "vyx/i_zrp_room.h"
#include "vyx/i_zrp_room_manager.h"
#include "vyx/izrp_voice_type.h"
#include "vyx/kev_auth_buffer.h"
#include "vyx/vyx_events.h"
#include "vyx/vyx_result_codes.h"
