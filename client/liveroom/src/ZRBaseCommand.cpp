/*
 * Builds the star command, addressed to the card's user, or to uid 0 without a card.
 */
#include "liveroom/ZRBaseCommand.h"

#include "liveroom/ZRRoomInfo.h"

// The base is initialised before the members, so the uid is read before cards is moved away.
ZRSendStarCommand::ZRSendStarCommand(std::shared_ptr<ZRUserCardInfo> cards, bool award)
    : ZRBaseCommand(cards ? static_cast<uint32_t>(cards->uid) : 0),
      m_cards(std::move(cards)),
      m_award(award) {}
