/*
 * Exercises the logic around sending a request and finishing its reply through functions that can
 * be called without a window. The first tests cover the texts put into a request, the choice of
 * tool protocol and the log lines. The next cover the finished reply: tokens of the answer,
 * statistics rows, failure texts and saved images. The last cover a message queued until the
 * server is ready, the stop question and the priming of a prompt. Protocol numbers run through
 * several of them: 0 is unknown, 1 is xml and 2 is native. The image tests alone write to disk, in
 * folders named after the process.
 */
#include "mainwindow/send_road_logic.h"

#include "app/chat_target.h"
#include "transport/chat_events.h"

#include <wx/datetime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(SendRoadText, SessionPrefixAndBubble) {
    EXPECT_EQ(BuildSessionContextPrefix("Monday, December 21, 2026, 01:05 PM", false),
              "[Session context: current local date/time is Monday, December 21, 2026, 01:05 PM. Dates are "
              "m/d/yyyy. "
              "Trust this over any internal assumption about today's date.]");
    // With the second argument true, the sentence about attachments goes inside the closing
    // bracket, so the prefix stays one bracketed block.
    const std::string attached = BuildSessionContextPrefix("(unavailable)", true);
    EXPECT_NE(
        attached.find("today's date. The user sent the attached file(s) without typing a message; respond to "
                      "them in the context of this conversation.]"),
        std::string::npos);

    // 13:05 must come out as 01:05 PM. Only the part from the year onwards is compared, which
    // leaves the weekday and month names open.
    wxDateTime when(21, wxDateTime::Dec, 2026, 13, 5);
    const std::string formatted = FormatSessionContextTime(when);
    EXPECT_NE(formatted.find("2026, 01:05 PM"), std::string::npos) << formatted;
    // An invalid time gives a fixed placeholder, the same one that is passed to the prefix above.
    EXPECT_EQ(FormatSessionContextTime(wxDateTime()), "(unavailable)");

    // Typed text keeps its outer spaces. File names go in front in one pair of brackets, and the
    // space after the bracket appears only when text follows.
    EXPECT_EQ(BuildUserBubbleText("  hi ", {}), "  hi ");
    EXPECT_EQ(BuildUserBubbleText("", {"a.png", "b.txt"}), "[a.png, b.txt]");
    EXPECT_EQ(BuildUserBubbleText("look", {"a.png"}), "[a.png] look");
}

TEST(SendRoadText, PlainChatPromptIsTheNoticeThenTheBlocks) {
    // The exact length is pinned, so an edit that changes the size of the notice fails here and
    // has to be deliberate.
    EXPECT_EQ(std::string(kPlainChatSystemNotice).size(), 519u);
    // The parts are joined with nothing between them, so each block has to bring its own line
    // breaks.
    EXPECT_EQ(BuildChatSystemPrompt("P", "S"), std::string(kPlainChatSystemNotice) + "PS");
}

TEST(SendRoadProtocol, EffectiveProtocol) {
    // For an id starting with remote: the target decides and the third argument is ignored. A
    // target that is undecided or carries an error gives 2, even when its protocol field says 1.
    // For a local path or an empty id, the third argument comes back unchanged.
    ChatTarget ok;
    ok.protocol = 1;
    ChatTarget undecided;
    ChatTarget broken;
    broken.error = "no such connection";
    broken.protocol = 1;
    EXPECT_EQ(EffectiveToolProtocolFor("remote:ep/m", ok, 0), 1);
    EXPECT_EQ(EffectiveToolProtocolFor("remote:ep/m", undecided, 1), 2);
    EXPECT_EQ(EffectiveToolProtocolFor("remote:ep/m", broken, 1), 2);
    EXPECT_EQ(EffectiveToolProtocolFor("/models/a.gguf", ok, 0), 0);
    EXPECT_EQ(EffectiveToolProtocolFor("", ok, 2), 2);
}

TEST(SendRoadLog, RequestShapeAndProjection) {
    EXPECT_EQ(RequestShapeLogLine(2, R"({"tools":[]})", 3),
              "Request shape (native protocol): tools=yes, messages=3, body=12 bytes");
    // The word tools occurs here as a value and not as a key, so it must not be reported as a tool
    // list.
    EXPECT_EQ(RequestShapeLogLine(0, R"({"x":"tools"})", 0),
              "Request shape (protocol unknown): tools=no, messages=0, body=13 bytes");
    const std::string head = "Outbound chat projection (target /v1/chat/completions; xml protocol): ";
    // Exactly 2000 characters pass whole. One more is cut back to 2000 and marked as truncated.
    EXPECT_EQ(OutboundProjectionLogLine("/v1/chat/completions", 1, std::string(2000, 'a')),
              head + std::string(2000, 'a'));
    EXPECT_EQ(OutboundProjectionLogLine("/v1/chat/completions", 1, std::string(2001, 'a')),
              head + std::string(2000, 'a') + "...(truncated)");
}

TEST(ReplyCompletion, AnswerTokens) {
    // 1000 bytes of reply of which 400 are reasoning, no reasoning count: 60 of 100.
    const std::string think = "<think>" + std::string(400 - 15, 'r') + "</think>";
    // The two tags take 7 + 8 = 15 characters, which is why the filler above is 400 - 15 long.
    // With 600 more, the reply has 1000 bytes.
    const std::string answer = think + std::string(600, 'a');
    ASSERT_EQ(answer.size(), 1000u);
    // Without a reasoning count the tokens are shared out by bytes: 100 * 600 / 1000 = 60.
    EXPECT_EQ(AnswerTokensForReply(answer, "", 100, -1), 60);
    // A reported reasoning count takes precedence over the share by bytes: 100 - 30 = 70.
    EXPECT_EQ(AnswerTokensForReply(answer, "", 100, 30), 70);
    // More reasoning than completion tokens would give -20, so the result is held at 0.
    EXPECT_EQ(AnswerTokensForReply(answer, "", 100, 120), 0);
    EXPECT_EQ(AnswerTokensForReply(answer, "", 0, -1), 0);
    EXPECT_EQ(AnswerTokensForReply("plain", "", 7, -1), 7);
    EXPECT_EQ(AnswerTokensForReply("<think>open", "", 10, -1), 0); // unclosed: the rest is reasoning
    // A closed span is cut out and the text around it joined; an open one takes everything after
    // it along.
    EXPECT_EQ(StripThinkSpans("a<think>x</think>b<think>y"), "ab");
}

TEST(ReplyCompletion, StatsRowsKeepTheNewestThousand) {
    std::vector<ChatTurnStats> rows;
    for (int i = 0; i < 1000; ++i) {
        ChatTurnStats s;
        s.promptTokens = i;
        PushTurnStatsRow(rows, s);
    }
    // The loop left the rows 0 to 999. This push makes one too many, so row 0 goes and row 1
    // becomes the first.
    ChatTurnStats last;
    last.promptTokens = 5000;
    PushTurnStatsRow(rows, last);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front().promptTokens, 1);
    EXPECT_EQ(rows.back().promptTokens, 5000);
    // Stats in which nothing was filled in do not count as measured; a prompt count alone is
    // enough.
    EXPECT_FALSE(TurnStatsMeasured(ChatTurnStats{}));
    EXPECT_TRUE(TurnStatsMeasured(last));
}

TEST(ReplyCompletion, FailureTextFromTheError) {
    struct Case {
        // Only the first line of an error is quoted in the connection texts. A null expected text
        // means that just the connection flag is checked.
        const char* error;
        bool local;
        const char* expected;
        bool connection;
    };
    // The local flag adds the hint about a model still loading, for connection errors and timeouts
    // alike. A timeout is not a connection failure. The text about a missing model depends on the
    // lowercase word, so the last row falls through to the plain error.
    const Case cases[] = {
        {"Connection refused\nmore", true,
         "Connection to the model endpoint failed (Connection refused).\nIf this is the local "
         "llama-server, it may still be loading the model \xE2\x80\x94 try again in a moment.",
         true},
        {"Connection refused\nmore", false, "Connection to the model endpoint failed (Connection refused).", true},
        {"Net Exception: x", true, nullptr, true},
        {"Read timeout after 600 s", true,
         "Request timed out (Read timeout after 600 s). A local model may still be loading "
         "\xE2\x80\x94 try again in a moment.",
         false},
        {"Read timeout after 600 s", false, "Request timed out (Read timeout after 600 s).", false},
        {"HTTP 404: model 'x' not found", true,
         "Model \"Qwen 7B\" was not found. Open Settings to pick an available model.", false},
        {"HTTP 500: boom", true, "Error: HTTP 500: boom", false},
        {"Model not found", true, "Error: Model not found", false}, // case-sensitive "model"
    };
    for (const Case& c : cases) {
        const RequestFailureText out = ChooseRequestFailureText(c.error, "Qwen 7B", c.local);
        // Comparing a string with a null pointer is undefined behaviour, so the row without a text
        // has to be skipped here.
        if (c.expected) {
            EXPECT_EQ(out.text, c.expected) << c.error;
        }
        EXPECT_EQ(out.connectionFailure, c.connection) << c.error;
    }
    // The delay is passed in milliseconds, 3000 for 3 s, and the body after the first line of the
    // error is left out.
    EXPECT_EQ(RetryNoticeText("HTTP 503\nbody", 1, 3000),
              "Model request failed (HTTP 503). Retrying in 3 s (attempt 1 of 2). Press Stop to cancel.");
}

TEST(ReplyCompletion, GeneratedImageExtensions) {
    // The argument is the part of a data URI between the scheme and the comma. jpeg is shortened
    // to jpg and a short plain subtype such as avif is used as it is. Anything empty, too long,
    // containing a plus sign or not an image becomes png.
    EXPECT_EQ(GeneratedImageExtension("image/png;base64"), "png");
    EXPECT_EQ(GeneratedImageExtension("image/jpeg;base64"), "jpg");
    EXPECT_EQ(GeneratedImageExtension("image/svg+xml;base64"), "png");
    EXPECT_EQ(GeneratedImageExtension("image/avif;base64"), "avif");
    EXPECT_EQ(GeneratedImageExtension("image/;base64"), "png");
    EXPECT_EQ(GeneratedImageExtension("image/verylongsub;base64"), "png");
    EXPECT_EQ(GeneratedImageExtension("application/octet-stream;base64"), "png");
}

TEST(ReplyCompletion, GeneratedImagesTakeFreeNumbers) {
    const fs::path dir = fs::temp_directory_path() / ("cw_gen_" + std::to_string(::getpid())) / "artifacts";
    // Leftovers of an earlier run under the same process id would occupy numbers and shift the
    // expected names.
    fs::remove_all(dir.parent_path());
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    // The folder is created; the file numbered 1 is taken by an earlier reply.
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // images are saved.
    std::ofstream(dir / "generated_S_1.png") << "old";
    const GeneratedImagesSaved saved = SaveGeneratedImageFiles(
        dir.string(), "S",
        {png, png, "https://x.test/a.png", "data:image/png,notbase64", "data:image/png;base64,"});
    // Of the five entries, two become files, two leave a notice and one leaves neither. An entry
    // that cannot be used does not stop the others.
    ASSERT_EQ(saved.relativePaths.size(), 2u);
    // The returned paths begin with the folder's own name and not with the full path. Number 1 is
    // taken, so the images get 2 and 3.
    EXPECT_EQ(saved.relativePaths[0], "artifacts/generated_S_2.png");
    EXPECT_EQ(saved.relativePaths[1], "artifacts/generated_S_3.png");
    ASSERT_EQ(saved.notices.size(), 2u);
    EXPECT_EQ(saved.notices[0], "generated image (remote URL): https://x.test/a.png");
    EXPECT_EQ(saved.notices[1], "generated image could not be decoded; skipped.");
    // Binary mode matters because the expected bytes contain a carriage return and line feeds,
    // which text mode may convert on some platforms.
    std::ifstream in(dir / "generated_S_2.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n", 8));
    fs::remove_all(dir.parent_path());
}

TEST(ReplyCompletion, GeneratedImagesNeverWriteThroughALinkOrOverAFile) {
    const fs::path root = fs::temp_directory_path() / ("cw_genlink_" + std::to_string(::getpid()));
    const fs::path dir = root / "artifacts";
    fs::remove_all(root);
    fs::create_directories(dir);
    // A dangling link under the first free-looking name: the image must not land at its target.
    fs::create_symlink(root / "outside.png", dir / "generated_S_1.png");
    // An existence test that follows links reports a dangling link as absent, and writing to that
    // name would create outside.png. The image therefore has to skip number 1, and the target must
    // still be missing afterwards.
    const GeneratedImagesSaved saved =
        SaveGeneratedImageFiles(dir.string(), "S", {"data:image/png;base64,iVBORw0KGgo="});
    ASSERT_EQ(saved.relativePaths.size(), 1u);
    EXPECT_EQ(saved.relativePaths[0], "artifacts/generated_S_2.png");
    EXPECT_FALSE(fs::exists(root / "outside.png"));
    fs::remove_all(root);
}

TEST(ModelState, QueuedMessageOnReady) {
    // The last argument: the message goes as an agent request, which needs the tool protocol.
    EXPECT_EQ(DecideQueuedOnServerReady(false, "/m/a.gguf", "/m/a.gguf", 0, true), QueuedReadyAction::None);
    // The two paths are compared after the dots are resolved: /m/./x/../a.gguf is /m/a.gguf. The
    // protocol is still 0, so an agent request has to wait.
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/./x/../a.gguf", "/m/a.gguf", 0, true),
              QueuedReadyAction::AwaitProtocol);
    // A plain chat needs no tool protocol, so it can go out before the probe has found one.
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/a.gguf", "/m/a.gguf", 0, false),
              QueuedReadyAction::SendBeforeProbe);
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/a.gguf", "/m/a.gguf", 1, true), QueuedReadyAction::SendNow);
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/a.gguf", "/m/a.gguf", 1, false),
              QueuedReadyAction::SendNow);
    // An empty path matches no model. The next case shows that the wrong model is noticed before
    // the unknown protocol is considered.
    EXPECT_EQ(DecideQueuedOnServerReady(true, "", "/m/a.gguf", 1, true), QueuedReadyAction::WrongModel);
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/b.gguf", "/m/a.gguf", 0, false),
              QueuedReadyAction::WrongModel);
    // File names are case-sensitive here.
    EXPECT_EQ(DecideQueuedOnServerReady(true, "/m/A.gguf", "/m/a.gguf", 1, true),
              QueuedReadyAction::WrongModel);
}

TEST(StopAction, LongRunningQuestionShowsMinutesAndSeconds) {
    // 121 seconds are 2 minutes and 1 second, and the seconds are padded to two digits.
    const std::string q = LongRunningStopQuestion(121);
    // rfind with position 0 can match only at the start, so this tests how the question begins and
    // leaves the rest open.
    EXPECT_EQ(q.rfind("A tool has been running for 2:01. Stop this tool and cancel the current turn?\n\n", 0),
              0u)
        << q;
    // There is no unit for hours; minutes simply go on counting.
    EXPECT_NE(LongRunningStopQuestion(3600).find("60:00."), std::string::npos);
}

TEST(Prewarm, KeyPrefixAndRefusals) {
    // The cut also removes the blank line before the heading. What remains does not change with
    // the working context, and text without the heading is returned whole.
    EXPECT_EQ(CutStablePrefix("abc\n\nWORKING CONTEXT (this conversation)\nx", kWorkingContextHeading),
              "abc");
    EXPECT_EQ(CutStablePrefix("no heading", kWorkingContextHeading), "no heading");
    const std::string k1 = PrewarmKey("m", "xml", "auto", "prefix", "");
    EXPECT_EQ(k1.size(), 16u);
    EXPECT_EQ(k1, PrewarmKey("m", "xml", "auto", "prefix", ""));
    // A single changed field, here the third, has to give another key, or a prompt primed under
    // other settings would be taken for this one.
    EXPECT_NE(k1, PrewarmKey("m", "xml", "off", "prefix", ""));
    // The separators keep "ab"+"c" apart from "a"+"bc".
    EXPECT_NE(PrewarmKey("m", "ab", "c", "", ""), PrewarmKey("m", "a", "bc", "", ""));
    // FNV-1a of nothing but the four separators, from the program's own start value.
    uint64_t h = 0x14650fb0739d0383ULL;
    // Five empty fields have four separators between them. FNV-1a applies the xor before the
    // multiplication; swapping the two lines would give another hash.
    for (int i = 0; i < 4; ++i) {
        h ^= 0x1F;
        h *= 0x100000001b3ULL;
    }
    // Sixteen hex digits and the terminating zero. The format pads with zeros, so keys have the
    // same length for small hashes too.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(PrewarmKey("", "", "", "", ""), hex);
    EXPECT_EQ(PrewarmThinkingName(5), "high");
    // A level outside the known names falls back to auto.
    EXPECT_EQ(PrewarmThinkingName(9), "auto");

    // The gate passes as it stands, and an empty refusal means go ahead. Each case below copies a
    // gate and spoils one field, so the text belongs to that field.
    PrewarmGate gate{.agentMode = true, .modelReady = true, .targetLocal = true, .toolProtocol = 1};
    EXPECT_EQ(PrewarmRefusal(gate), "");
    PrewarmGate remote = gate;
    remote.targetLocal = false;
    EXPECT_EQ(PrewarmRefusal(remote), "remote models cache prompts on the provider side");
    PrewarmGate used = gate;
    used.messageCount = 1;
    EXPECT_EQ(PrewarmRefusal(used),
              "only a new, empty chat is primed (this chat's own KV is saved/restored instead)");
    // Copied from the used gate, so two reasons apply at once, and the agent mode is the one that
    // has to be reported.
    PrewarmGate off = used;
    off.agentMode = false; // the first refusal wins
    EXPECT_EQ(PrewarmRefusal(off), "Agent mode is off");
    PrewarmGate unknown = gate;
    unknown.toolProtocol = 0;
    EXPECT_EQ(PrewarmRefusal(unknown), "tool protocol not detected yet");
}
