// view_image in a real agent turn against the stand-in server: an image of the workspace
// and one from outside the chat folder both reach the next request as image parts after
// the tool result.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/sha256.h"
#include "conversation/chat_history.h"
#include "support/file_tool_fixture.h"
#include "support/openai_standin.h"
#include "support/scripted_agent.h"
#include "support/window_fixture.h"
#include "ui/mainwindow/composer_widgets.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>


namespace {

using cw_test::StandInReply;
using cw_test::Stream;

// Returns the decoded bytes rather than the base64 text, so that they can be written straight to
// disk as an image file.
std::string OnePixelPng() {
    std::string png;
    Base64Decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", png);
    return png;
}

using ViewImageTurnTest = cw_test::ScriptedAgentTest;

TEST_F(ViewImageTurnTest, BothImagesFollowTheToolResult) {
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array; the same buffer then names the image's folder and the one to remove.
    char pattern[] = "/tmp/cw-far-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string far = std::string(pattern) + "/far.png";
    cw_test::WriteFile(far, OnePixelPng());

    UseRemote(server);
    // This first turn is there to give the conversation its working folder, which is read from
    // m_toolCwd once the window is idle and must exist before shot.png can be written.
    script = {Stream({cw_test::ChatContentChunk("Hello.")}, "stop")};
    MyFrame* frame = NewFrame();
    frame->GetInput()->SetValue("hi");
    frame->GetSend()->OnSend();
    ASSERT_TRUE(cw_test::PumpWindowsUntil([&] { return Idle(frame); }, 15000));
    const std::string cwd = frame->GetChatHistory()->m_toolCwd;
    ASSERT_FALSE(cwd.empty());
    cw_test::WriteFile(cwd + "/shot.png", OnePixelPng());

    // One path is relative to the working folder, the other absolute and outside it.
    const std::string args = "{\"paths\":[\"shot.png\",\"" + far + "\"]}";
    script.push_back(Stream({cw_test::ChatToolCallChunk(0, "call_img", "view_image", args)}, "tool_calls"));
    script.push_back(Stream({cw_test::ChatContentChunk("A single pixel, twice.")}, "stop"));
    frame->GetInput()->SetValue("look at them");
    frame->GetSend()->OnSend();
    // Three requests are one for the greeting and two for this turn: the message, then the
    // follow-up that carries the tool result.
    ASSERT_TRUE(
        cw_test::PumpWindowsUntil([&] { return Idle(frame) && server.Requests().size() == 3; }, 15000));

    const std::string body = server.Requests()[2].body;
    const Poco::JSON::Array::Ptr messages = cw_test::Messages(body);
    // Starts as "not found". With 5 messages, a missing result leaves 5 and a result in last place
    // gives 4; both fail the check below, as 6 and 5 are not less than 5.
    size_t toolAt = messages->size();
    for (size_t i = 0; i < messages->size(); ++i)
        if (messages->getObject(unsigned(i))->optValue<std::string>("tool_call_id", "") == "call_img")
            toolAt = i;
    ASSERT_LT(toolAt + 1, messages->size()) << body;
    const Poco::JSON::Array::Ptr parts = messages->getObject(unsigned(toolAt + 1))->getArray("content");
    // getArray gives a null pointer when the content is a plain string, so this also proves that
    // the message is made of parts.
    ASSERT_FALSE(parts.isNull()) << body;
    std::vector<std::string> texts;
    size_t images = 0;
    for (size_t i = 0; i < parts->size(); ++i) {
        const Poco::JSON::Object::Ptr part = parts->getObject(unsigned(i));
        if (part->getValue<std::string>("type") == "image_url") {
            ++images;
            // rfind with position 0 can match only at the start, so 0 means the URL begins with
            // this prefix.
            EXPECT_EQ(
                part->getObject("image_url")->getValue<std::string>("url").rfind("data:image/png;base64,", 0),
                0u);
        } else {
            texts.push_back(part->getValue<std::string>("text"));
        }
    }
    EXPECT_EQ(images, 2u) << body;
    // Labels are numbered in the order of the paths argument, and the outside image is named
    // without its folder.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Image 1: shot.png"), texts.end()) << body;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Image 2: far.png"), texts.end()) << body;
    EXPECT_EQ(body.find("could not be loaded"), std::string::npos);
    std::filesystem::remove_all(pattern);
}

} // namespace
