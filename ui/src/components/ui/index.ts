export { Button, buttonVariants, type ButtonProps, type ButtonVariant } from "./Button";
export { cn } from "./cn";
export { Dot, dotTones, type DotProps, type DotTone } from "./Dot";
export { ErrorBox } from "./ErrorBox";
export { OptionCard, type OptionCardProps } from "./OptionCard";
export { Pill } from "./Pill";
export { Select, selectVariants, type SelectProps, type SelectVariant } from "./Select";
export { TextField, fieldClasses, textFieldVariants, type TextFieldProps, type TextFieldVariant } from "./TextField";
