// The real program in a real window says what became of an act where the
// user acted. On Settings, "Pair device" with an empty field, with a mistyped
// invite (which stays in the field) and with an invite the device refuses
// says why beside the pairing field. On a watch page, Share while the X
// server takes no more clients (the clipboard cannot be reached) says that
// the link was not copied; once the server takes clients again, Share copies
// the link and says so. A headless twin draws what the window should show.
#include <gtest/gtest.h>

#include "fake_peer.h"
#include "fake_portal.h"
#include "program_window.h"
#include "sarn/sync/connection.h"

namespace sarn::entry {
namespace {

using namespace window;
using vorn_ui::NamedKey;

constexpr vorn_ui::Rect kPage{0, 66, 1280, 800};  // under the top bar, whose status is the live worker's

class SaidWhereActed : public ProgramWindow {
protected:
    // Tab to the pair button and Enter.
    void press_pair(Twin& twin) {
        ASSERT_TRUE(tab_to(twin, "grayjay_pair"));
        key(twin, XClient::Key::Enter, NamedKey::Enter);
    }
};

// The device key the program derives from the stand-in portal's secret.
std::string local_key_of(const std::string& secret) {
    const auto keys = derive_device_keypair(
        SyncByteView(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
    return keys ? keys->public_key() : std::string();
}

TEST_F(SaidWhereActed, PairDeviceSaysWhyBesideTheFieldAndKeepsAMistypedInvite) {
    const std::string secret(32, 'k');
    vorn_test::FakePortal portal(secret, 0, m_bus.address());
    ASSERT_TRUE(portal.ok()) << "the stand-in portal did not get its name on the bus";
    // A device that does not authorize the pairing.
    testing::FakePeer peer({[](SyncSession& session) {
        if (testing::await_client_authorized(session)) testing::send_notify(session, NotifySubopcode::Unauthorized);
    }});
    const std::string invite = peer.invite("");
    vorn_test::SelectionOwner clipboard("CLIPBOARD", invite);
    ASSERT_TRUE(clipboard.owns());

    auto running = launch({});
    ASSERT_TRUE(running.has_value());
    // The twin's device sync is the program's once its worker has started;
    // the test posts what the program's worker will say.
    const std::string device_key = local_key_of(secret);
    auto worker = std::make_shared<std::optional<test::SyncPeer>>();
    Twin twin([&](SarnAppOptions options) {
        options.start_device_sync = [worker, device_key](std::string_view) {
            auto [handle, peer_end] = test::controlled_sync();
            handle.set_status(SyncStatusEvent{device_key, "Paste a Grayjay pairing invite to add your first device.", {},
                                              DeviceSyncState::Ready});
            worker->emplace(std::move(peer_end));
            return std::move(handle);
        };
        return live_app(std::move(options));
    });
    twin.harness().frame();
    twin.harness().frame();
    ASSERT_TRUE(tab_to(twin, "nav_settings"));
    key(twin, XClient::Key::Enter, NamedKey::Enter);
    ASSERT_EQ(twin.harness().app().library().route, Route::settings());

    // An empty field.
    press_pair(twin);
    ASSERT_EQ(twin.harness().app().device_sync().device_act_failure(),
              invite_refusal_text(read_pairing_invite("").error()));
    EXPECT_TRUE(shows(*running, twin, kPage, 0.002)) << "the window does not say it beside the field";
    leave_picture(*running, "said-pair-empty");

    // A mistyped invite stays in the field, with why.
    ASSERT_TRUE(tab_to(twin, "grayjay_pairing_invite"));
    type(twin, "grayjay://sync/%%%");
    press_pair(twin);
    ASSERT_EQ(twin.harness().app().device_sync().device_act_failure(),
              invite_refusal_text(read_pairing_invite("grayjay://sync/%%%").error()));
    EXPECT_TRUE(shows(*running, twin, kPage, 0.002)) << "the window does not show the invite with why";
    leave_picture(*running, "said-pair-mistyped");

    // Mended: the invite from the other program's clipboard, which the
    // device refuses. The worker's failure shows beside the field, and the
    // invite has left it.
    ASSERT_TRUE(tab_to(twin, "grayjay_pairing_invite"));
    for (std::size_t i = 0; i < std::string_view("grayjay://sync/%%%").size(); ++i) {
        key(twin, XClient::Key::Backspace, NamedKey::Backspace);
    }
    twin.harness().clipboard().set_text(vorn_ui::Selection::Clipboard, invite);
    ASSERT_TRUE(m_x.key(XClient::Key::V, XClient::Ctrl));
    twin.harness().character("v", modifiers_of(XClient::Ctrl));
    twin.harness().frame();
    EXPECT_TRUE(wait_until([&] { return clipboard.served() > 0; })) << "the program never asked for the clipboard";
    const auto field = twin.find("grayjay_pairing_invite");
    ASSERT_TRUE(field.has_value());
    ASSERT_TRUE(shows(*running, twin, field->rect, 0.002)) << "the pasted invite does not show in the field";
    press_pair(twin);
    ASSERT_TRUE(worker->has_value());
    for (const auto& [state, text] : {std::pair{DeviceSyncState::Pairing, "Waiting for approval on the other device…"},
                                      std::pair{DeviceSyncState::NeedsAttention, "pairing failed: peer refused authorization"}}) {
        ASSERT_TRUE((*worker)->events.try_send(sync_event::Status{SyncStatusEvent{device_key, text, {}, state, DeviceAct::Pair}}));
    }
    twin.harness().frame();
    ASSERT_EQ(twin.harness().app().device_sync().device_act_failure(), "pairing failed: peer refused authorization");
    EXPECT_TRUE(shows(*running, twin, kPage, 0.002)) << "the device's refusal is not said beside the field; stderr:\n"
                                                     << running->process.standard_error();
    leave_picture(*running, "said-pair-refused");
    peer.wait();
    close_and_expect_clean_exit(*running);
}

TEST_F(SaidWhereActed, ShareSaysTheLinkWasNotCopiedWhenTheClipboardCannotBeReached) {
    const std::string video_id = Library::sample().videos.front().id;
    const std::string link = std::string(kShareLinkOrigin) + video_id;
    auto running = launch({"--route", "watch:" + video_id});
    ASSERT_TRUE(running.has_value());
    Twin twin({"--route", "watch:" + video_id});
    // The twin says what the program should: its own clipboard is the
    // process's, which never fails.
    auto said = [&](std::string text) {
        twin.harness().app().library_mut().push_recent_entry(std::move(text));
        twin.take(FetchResult{FetchResult::Note{"rebuild"}});
    };
    {
        // No client more: the program's first copy opens the clipboard's
        // connection, which the server refuses.
        vorn_test::XServerFull full;
        ASSERT_TRUE(full.ok()) << "the X server took " << full.held() << " clients and more";
        click(*running, twin.centre_of("share_btn"));
        said(std::string(kLinkUnreachableText));
        const auto notices = twin.find("notices");
        ASSERT_TRUE(notices.has_value());
        EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << "the window does not say the link was not copied";
        leave_picture(*running, "said-share-unreachable");
    }
    EXPECT_EQ(m_x.selection_owner("CLIPBOARD"), 0u) << "something holds the clipboard";

    // The server takes clients again: the next Share copies, and says so.
    click(*running, twin.centre_of("share_btn"));  // under the notice now
    said("Link copied: " + link);
    EXPECT_TRUE(wait_until([&] { return m_x.read_selection("CLIPBOARD") == link; }))
        << "the clipboard does not hold the link";
    const auto notices = twin.find("notices");
    ASSERT_TRUE(notices.has_value());
    EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << "the window does not say the link was copied";
    leave_picture(*running, "said-share-copied");
    close_and_expect_clean_exit(*running);
}

}  // namespace
}  // namespace sarn::entry
