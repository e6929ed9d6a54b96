import { render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { expect, it } from "vitest";
import App from "./App";

it("shows the loading screen over the whole window", () => {
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  const text = screen.getByText("Loading...");
  expect(text.className).toContain("text-muted-foreground");
  const screenClasses = text.parentElement?.className.split(" ");
  expect(screenClasses).toEqual(expect.arrayContaining(["h-screen", "w-screen", "items-center", "justify-center", "bg-background"]));
});
