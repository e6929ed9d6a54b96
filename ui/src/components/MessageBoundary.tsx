// Keeps one message that fails to render from taking the whole window with
// it: the message is shown as its plain text instead.
import { Component, type ReactNode } from "react";
import type { ChatMessage } from "../store/conversationStore";
import { Bubble } from "./MessageBubble";

interface Props {
  message: ChatMessage;
  children: ReactNode;
}

interface State {
  failed: boolean;
  /** The message the state is about. */
  message: ChatMessage;
}

export class MessageBoundary extends Component<Props, State> {
  state: State = { failed: false, message: this.props.message };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    // A changed message (a streamed reply growing) is given another try.
    return props.message !== state.message ? { failed: false, message: props.message } : null;
  }

  render() {
    const { message, children } = this.props;
    if (!this.state.failed) return children;
    return (
      <Bubble side={message.role === "user" ? "user" : "assistant"} display="plain">
        <div className="whitespace-pre-wrap">{message.content}</div>
      </Bubble>
    );
  }
}
